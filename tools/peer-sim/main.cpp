// peer-sim: a simulated participant of discovery. It runs one peer engine whose own
// record is a recorder of the chosen family, so that a test network can be populated
// with recorders, and reports the engine's state and peer count as they change.

#include <atomic>
#include <csignal>
#include <ctime>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "peer_engine/p2p_engine.h"
#include "platform/socket.h"
#include "platform/time.h"
#include "sim_record.h"
#include "tool_support/error_words.h"
#include "tool_support/exit_status.h"
#include "tool_support/parse_number.h"
#include "tool_support/version.h"

namespace {

std::atomic<bool> stopRequested{false};

extern "C" void OnSignal(int) { stopRequested.store(true); }

// The peak resident size in kilobytes, as the kernel reports it (0 where it does not).
long PeakResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmHWM:") {
      long kilobytes = 0;
      status >> kilobytes;
      return kilobytes;
    }
  }
  return 0;
}

void Usage(std::FILE* out) {
  std::fputs(
      "usage: peer-sim [options]\n"
      "Runs a peer engine whose own record is a simulated recorder.\n"
      "  --kind ul|zy|vrn|nx5   record family (default ul)\n"
      "  --name NAME            recorder name (default \"Recorder\")\n"
      "  --serial N             serial number (default 1)\n"
      "  --firmware TEXT        firmware version (ul keeps its first two characters)\n"
      "  --flag N               device flag handed to hosts (default 0)\n"
      "  --device-type N        device type code (default 1; 0 hides the recorder; vrn is always 0)\n"
      "  --address A.B.C.D      local address to use (default: the first interface address)\n"
      "  --instance N           instance number: TCP port 8955 + 2 (N - 1), UDP one above (default 1)\n"
      "  --duration SECONDS     run time before stopping (default 60; SIGINT/SIGTERM stop earlier)\n"
      "  --version              print the tool's version and exit\n"
      "Prints \"state NAME peers N\" whenever either changes, and its CPU time and peak\n"
      "memory when it stops.\n"
      "Exit status 0 after the run, 1 when the engine cannot start, 64 for a usage error.\n",
      out);
}

using tool_support::ParseNumber;

}  // namespace

int main(int argc, char** argv) {
  peer_sim::RecordSettings settings;
  uint32_t address = 0;
  long long instance = 1;
  long long duration = 60;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      Usage(stdout);
      return 0;
    }
    if (option == "--version") {
      tool_support::PrintVersion("peer-sim");
      return 0;
    }
    // Every option but --help takes a value: an unknown one is named as such, not as
    // missing its value.
    static const char* const kValued[] = {"--kind",        "--name",    "--serial",   "--firmware", "--flag",
                                          "--device-type", "--address", "--instance", "--duration"};
    bool known = false;
    for (const char* name : kValued) known = known || option == name;
    if (!known) {
      std::fprintf(stderr, "peer-sim: unknown option %s\n", option.c_str());
      Usage(stderr);
      return tool_support::kExitUsage;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "peer-sim: %s needs a value\n", option.c_str());
      return tool_support::kExitUsage;
    }
    const char* value = argv[++i];
    long long number = 0;
    bool ok = true;
    if (option == "--kind") {
      settings.kind = value;
    } else if (option == "--name") {
      settings.name = value;
    } else if (option == "--serial") {
      ok = ParseNumber(value, 0, 0xFFFFFFFFLL, &number);
      settings.serial = static_cast<uint32_t>(number);
    } else if (option == "--firmware") {
      settings.firmware = value;
    } else if (option == "--flag") {
      ok = ParseNumber(value, 0, 255, &number);
      settings.flag = static_cast<uint8_t>(number);
    } else if (option == "--device-type") {
      ok = ParseNumber(value, 0, 0xFFFF, &number);
      settings.deviceType = static_cast<uint16_t>(number);
    } else if (option == "--address") {
      ok = platform::net::ParseAddress(value, &address);
    } else if (option == "--instance") {
      ok = ParseNumber(value, 1, 0xFFFF, &instance);
    } else if (option == "--duration") {
      ok = ParseNumber(value, 0, 86400, &duration);
    } else {
      std::fprintf(stderr, "peer-sim: unknown option %s\n", option.c_str());
      Usage(stderr);
      return tool_support::kExitUsage;
    }
    if (!ok) {
      std::fprintf(stderr, "peer-sim: bad value for %s: %s\n", option.c_str(), value);
      return tool_support::kExitUsage;
    }
  }
  if (peer_sim::MakeRecord(settings) == nullptr) {
    std::fprintf(stderr, "peer-sim: unknown kind %s (ul, zy, vrn or nx5)\n", settings.kind.c_str());
    return tool_support::kExitUsage;
  }

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  peer_engine::EngineOptions options;
  options.makeOwnRecord = [settings] { return peer_sim::MakeRecord(settings); };
  peer_engine::CP2PEngine* engine = peer_engine::CP2PEngine::GetInstance(options);
  if (engine == nullptr) {
    std::fprintf(stderr, "peer-sim: no engine\n");
    return 1;
  }
  const auto tcpPort = static_cast<uint16_t>(8955 + 2 * (instance - 1));
  const auto udpPort = static_cast<uint16_t>(tcpPort + 1);
  const int result = engine->StartEngine(tcpPort, udpPort, address);
  if (result != 0) {
    std::fprintf(stderr, "peer-sim: %s\n", tool_support::EngineStartFailure(result, tcpPort, udpPort).c_str());
    std::printf("start failed %d\n", result);
    engine->StopEngine();
    return 1;
  }
  std::printf("peer-sim: %s \"%s\" at %s on TCP %u, UDP %u\n", settings.kind.c_str(), settings.name.c_str(),
              platform::net::FormatAddress(engine->OwnAddress()).c_str(), tcpPort, udpPort);
  std::fflush(stdout);

  int32_t lastState = -1;
  uint32_t lastCount = 0;
  const uint64_t end = platform::TickCount64() + duration * 1000;
  while (!stopRequested.load() && platform::TickCount64() < end) {
    const int32_t state = engine->mainState();
    const uint32_t count = engine->Lists().PeerCount();
    if (state != lastState || count != lastCount) {
      std::printf("state %s peers %u\n", peer_engine::MainStateName(state), count);
      std::fflush(stdout);
      lastState = state;
      lastCount = count;
    }
    platform::Sleep(100);
  }
  engine->StopEngine();
  // For the scenario benchmarks: what the engine cost while it ran.
  std::printf("usage cpu %.3f s peak-rss %ld kB\n", static_cast<double>(std::clock()) / CLOCKS_PER_SEC,
              PeakResidentKilobytes());
  std::printf("stopped\n");
  return 0;
}
