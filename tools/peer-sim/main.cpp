// peer-sim: a simulated participant of discovery. It runs one peer engine whose own
// record is a recorder of the chosen family, so that a test network can be populated
// with recorders, and reports the engine's state and peer count as they change.

#include <atomic>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "peer_engine/p2p_engine.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/time.h"
#include "sim_record.h"
#include "tool_support/command_line.h"
#include "tool_support/error_words.h"
#include "tool_support/exit_status.h"

namespace {

// Set by the signal handler and polled by the loop in main.
std::atomic<bool> stopRequested{false};

// Does no more than set the flag: printing and StopEngine are not fit for a signal handler, so
// they wait until main's loop has seen it.
extern "C" void OnSignal(int) { stopRequested.store(true); }

}  // namespace

// Parses the options, tries out the record, starts the engine, then polls it until the time is up
// or a signal comes. Once StartEngine has been called, both ways out go through StopEngine.
int main(int argc, char** argv) {
  peer_sim::RecordSettings settings;
  // Stays 0 without --address, which leaves the choice of the interface to the engine.
  uint32_t address = 0;
  long long instance = 1;
  long long duration = 60;
  std::string addressText;
  int flag = 0;  // CLI11 would read a uint8_t as a character
  CLI::App app("Runs a peer engine whose own record is a simulated recorder.", "peer-sim");
  tool_support::PrepareCommandLine(app, 25);
  app.add_option("--kind", settings.kind, "record family (default ul)")
      ->option_text("ul|zy|vrn|nx5")
      ->check(CLI::IsMember({"ul", "zy", "vrn", "nx5"}));
  app.add_option("--name", settings.name, "recorder name (default \"Recorder\")")->option_text("NAME");
  tool_support::AddDecimal(app, "--serial", settings.serial, "serial number (default 1)", 0LL, 0xFFFFFFFFLL);
  app.add_option("--firmware", settings.firmware, "firmware version (ul keeps its first two characters)")
      ->option_text("TEXT");
  tool_support::AddDecimal(app, "--flag", flag, "device flag handed to hosts (default 0)", 0, 255);
  tool_support::AddDecimal(app, "--device-type", settings.deviceType,
      "device type code (default 1; 0 hides the recorder; vrn is always 0)", 0, 0xFFFF);
  app.add_option("--address", addressText, "local address to use (default: the first interface address)")
      ->option_text("A.B.C.D")
      ->check(tool_support::Ipv4Address());
  tool_support::AddDecimal(app, "--instance", instance,
      "instance number: TCP port 8955 + 2 (N - 1), UDP one above (default 1)", 1, 0xFFFF);
  tool_support::AddDecimal(app, "--duration", duration,
      "run time before stopping (default 60; SIGINT/SIGTERM stop earlier)", 0, 86400, "SECONDS");
  app.footer(
      "Prints \"state NAME peers N\" whenever either changes, and its CPU time and peak\n"
      "memory when it stops.\n"
      "Exit status 0 after the run, 1 when the engine cannot start, 64 for a usage error.");
  if (const std::optional<int> status = tool_support::ParseCommandLine(app, argc, argv)) return *status;
  // The option's check has already refused malformed text during the parse, so the result is not
  // looked at here.
  if (!addressText.empty()) platform::net::ParseAddress(addressText, &address);
  // The option is bounded to 0 to 255, so the cast loses nothing.
  settings.flag = static_cast<uint8_t>(flag);
  // A trial record, dropped at once: a kind that MakeRecord does not know ends the program here,
  // before the engine exists, and not inside the engine's own call. The names in the --kind check
  // must match those in MakeRecord.
  if (peer_sim::MakeRecord(settings) == nullptr) {
    std::fprintf(stderr, "peer-sim: unknown kind %s (ul, zy, vrn or nx5)\n", settings.kind.c_str());
    return tool_support::kExitUsage;
  }

  // Installed before the engine starts, so that a signal during the start is remembered and ends
  // the loop at its first test.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  peer_engine::EngineOptions options;
  // Captures a copy of the settings, so the function does not depend on main's variable; each call
  // builds a new record.
  options.makeOwnRecord = [settings] { return peer_sim::MakeRecord(settings); };
  peer_engine::CP2PEngine* engine = peer_engine::CP2PEngine::GetInstance(options);
  if (engine == nullptr) {
    std::fprintf(stderr, "peer-sim: no engine\n");
    return 1;
  }
  // Instance 1 gets TCP 8955 and UDP 8956, instance 3 gets 8959 and 8960; the step of two leaves
  // room for the UDP port in between.
  const auto tcpPort = static_cast<uint16_t>(8955 + 2 * (instance - 1));
  const auto udpPort = static_cast<uint16_t>(tcpPort + 1);
  const int result = engine->StartEngine(tcpPort, udpPort, address);
  if (result != 0) {
    std::fprintf(stderr, "peer-sim: %s\n", tool_support::EngineStartFailure(result, tcpPort, udpPort).c_str());
    // Standard output gets the bare number, while the words went to standard error.
    std::printf("start failed %d\n", result);
    engine->StopEngine();
    return 1;
  }
  std::printf("peer-sim: %s \"%s\" at %s on TCP %u, UDP %u\n", settings.kind.c_str(), settings.name.c_str(),
              platform::net::FormatAddress(engine->OwnAddress()).c_str(), tcpPort, udpPort);
  // Output to a pipe or file is normally held in a buffer; without the flush a reader there would
  // see the line late.
  std::fflush(stdout);

  // With -1 as the last state, the first pass prints a line even when there are no peers yet,
  // unless the engine itself reports -1.
  int32_t lastState = -1;
  uint32_t lastCount = 0;
  // With --duration 0 the end is already reached, so the loop body does not run and no state line
  // appears.
  const uint64_t end = platform::TickCount64() + duration * 1000;
  while (!stopRequested.load() && platform::TickCount64() < end) {
    const int32_t state = engine->mainState();
    const uint32_t count = engine->Lists().PeerCount();
    // State and count are sampled, so a change that is undone between two polls goes unreported.
    if (state != lastState || count != lastCount) {
      std::printf("state %s peers %u\n", peer_engine::MainStateName(state), count);
      std::fflush(stdout);
      lastState = state;
      lastCount = count;
    }
    // Also sets how long a stop request may go unnoticed, about 100 ms.
    platform::Sleep(100);
  }
  // Comes before the usage line, so that the figures include the cost of stopping.
  engine->StopEngine();
  // For the scenario benchmarks: what the engine cost while it ran.
  std::printf("usage cpu %.3f s peak-rss %ld kB\n", static_cast<double>(std::clock()) / CLOCKS_PER_SEC,
              platform::PeakResidentKilobytes());
  std::printf("stopped\n");
  return 0;
}
