#include "listing.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/interrupt.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "platform/time.h"
#include "tool_support/exit_status.h"
#include "tool_support/parse_number.h"
#include "tool_support/version.h"

namespace quorell_list {
namespace {

constexpr uint32_t kPollMs = 500;
constexpr uint32_t kProgressMs = 2000;
constexpr uint64_t kAgreementFloorMs = 24000;  // the slowest agreement of a small network
constexpr uint64_t kQuietMs = 5000;
constexpr uint64_t kDefaultLimitMs = 60000;
constexpr uint64_t kOnceLimitMs = 15000;
constexpr long long kMaxWaitSeconds = 3600;
constexpr int kFirstTcpPort = 8955;
// The library's bounded wait, in UnInitializePeerDLL, for an engine that has not settled.
constexpr int kStopWaitSeconds = 30;
constexpr int kInterruptedStatus = 130;

double Seconds(uint64_t milliseconds) { return static_cast<double>(milliseconds) / 1000.0; }

// A text per list that changes whenever a recorder comes, goes or changes its record.
std::string ListText(const std::vector<PeerEntry>& storage, int32_t count, uint8_t found) {
  std::string text;
  for (int32_t i = 0; found != 0 && i < count; ++i) {
    const PeerEntry& e = storage[static_cast<std::size_t>(i)];
    for (const char* field : {e.AddressText, e.NameText, e.SerialText, e.FirmwareText}) {
      text += field;
      text += '\n';
    }
    text += std::to_string(e.Flag) + "\n";
  }
  return text;
}

void Usage(std::FILE* out, const Program& program) {
  const int indent = static_cast<int>(std::strlen(program.name)) + 8;
  std::fprintf(out, "usage: %s %s[--address A.B.C.D] [--instance N] [--wait SECONDS] [--once]\n", program.name,
               program.loadsLibrary ? "[--library PATH] " : "");
  std::fprintf(out, "%*s[--details RECORDER_ADDRESS] [--json]\n%s\n", indent, "", program.summary);
  if (program.loadsLibrary) {
    std::fprintf(out, "  --library PATH      the library to load (default %s, searched the system's way)\n",
                 program.defaultLibrary);
  }
  std::fputs(
      "  --address A.B.C.D   local interface to use, a dotted IPv4 address (default: any)\n"
      "  --instance N        instance number: TCP port 8955 + 2 (N - 1), UDP one above (default 1)\n"
      "  --wait SECONDS      how long to poll at most, fractions allowed (default 60). Polling\n"
      "                      ends earlier once the list has settled: recorders are listed, the\n"
      "                      protocol's 24 s for agreement have passed and the list has not\n"
      "                      changed for 5 s\n"
      "  --once              take the list as soon as recorders are listed and it has not\n"
      "                      changed for 5 s, without waiting for agreement (at most 15 s\n"
      "                      unless --wait says otherwise)\n"
      "  --details ADDRESS   print that recorder's flag instead of the list\n"
      "  --json              print the list as JSON\n"
      "  --version           print the tool's version and exit\n"
      "Progress (time waited, recorders found) goes to standard error. The list is a table of\n"
      "name, address, serial, firmware and flag, with the texts as the library wrote them; JSON\n"
      "texts are UTF-8. Afterwards the library stops its engine, waiting up to 30 s for the\n"
      "network to settle. Ctrl+C stops polling and goes on to that stop; a second Ctrl+C ends\n"
      "the program at once (exit status 130). Exit status 0 when at least one recorder was\n"
      "listed (with --details: when that recorder was found), 1 when none or when the engine\n"
      "cannot start (its port is in use), 64 for a usage error.\n",
      out);
  if (program.loadsLibrary) std::fputs("Exit status 3 when the library cannot be loaded.\n", out);
}

// The library's texts are the host's narrow text (the ANSI code page on Windows); JSON
// is UTF-8.
std::string JsonText(const char* narrow) {
  const std::string text = platform::Utf16ToUtf8(platform::NarrowToUtf16(narrow));
  std::string out = "\"";
  for (const char character : text) {
    const auto c = static_cast<unsigned char>(character);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += character;
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += character;
    }
  }
  return out + "\"";
}

}  // namespace

int ParseOptions(int argc, char** argv, const Program& program, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      Usage(stdout, program);
      return 0;
    }
    if (option == "--version") {
      tool_support::PrintVersion(program.name);
      return 0;
    }
    if (option == "--json") {
      options->json = true;
      continue;
    }
    if (option == "--once") {
      options->once = true;
      continue;
    }
    const bool takesValue = option == "--address" || option == "--instance" || option == "--wait" ||
                            option == "--details" || (program.loadsLibrary && option == "--library");
    if (!takesValue) {
      std::fprintf(stderr, "%s: unknown option %s\n", program.name, option.c_str());
      Usage(stderr, program);
      return tool_support::kExitUsage;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s: %s needs a value\n", program.name, option.c_str());
      return tool_support::kExitUsage;
    }
    const char* value = argv[++i];
    if (option == "--address") {
      uint32_t parsed = 0;
      if (!platform::net::ParseAddress(value, &parsed)) {
        std::fprintf(stderr, "%s: bad address %s: give a dotted IPv4 address such as 192.168.1.10\n",
                     program.name, value);
        return tool_support::kExitUsage;
      }
      options->address = value;
    } else if (option == "--instance") {
      if (!tool_support::ParseNumber(value, 1, 0xFFFF, &options->instance)) {
        std::fprintf(stderr, "%s: bad instance\n", program.name);
        return tool_support::kExitUsage;
      }
    } else if (option == "--wait") {
      if (!tool_support::ParseSeconds(value, kMaxWaitSeconds, &options->waitMs)) {
        std::fprintf(stderr, "%s: bad wait %s: give seconds from 0 to %lld, such as 20 or 1.5\n", program.name,
                     value, kMaxWaitSeconds);
        return tool_support::kExitUsage;
      }
    } else if (option == "--details") {
      options->withDetails = true;
      options->details = value;
    } else {
      options->library = value;
    }
  }
  return -1;
}

WaitPlan PlanFor(const Options& options) {
  WaitPlan plan = options.once ? WaitPlan{kOnceLimitMs, 0, kQuietMs} : WaitPlan{kDefaultLimitMs, kAgreementFloorMs, kQuietMs};
  if (options.waitMs >= 0) plan.limitMs = static_cast<uint64_t>(options.waitMs);
  return plan;
}

WaitVerdict ListWatch::Observe(uint64_t elapsedMs, const std::string& list) {
  if (list != last_) {
    last_ = list;
    lastChangeMs_ = elapsedMs;
  }
  if (!last_.empty() && elapsedMs >= plan_.floorMs && elapsedMs - lastChangeMs_ >= plan_.quietMs) {
    return WaitVerdict::kSettled;
  }
  return elapsedMs >= plan_.limitMs ? WaitVerdict::kLimitReached : WaitVerdict::kGoOn;
}

std::string PortsInUse(long long instance) {
  const auto tcpPort = static_cast<uint16_t>(kFirstTcpPort + 2 * (instance - 1));
  const auto udpPort = static_cast<uint16_t>(tcpPort + 1);
  namespace net = platform::net;
  if (net::StartSockets() != 0) return "";
  std::string busy;
  // As the engine binds: its listener on every interface with the address reusable, its
  // datagram socket on every interface without.
  const net::SocketHandle tcp = net::Socket(net::SocketType::kStream);
  if (tcp != net::kInvalidSocket) {
    net::SetReuseAddress(tcp, true);
    if (net::Bind(tcp, net::MakeSocketAddress(net::kAnyAddress, tcpPort)) != 0 || net::Listen(tcp, 1) != 0) {
      busy = "TCP port " + std::to_string(tcpPort) + " is in use";
    }
    net::CloseSocket(tcp);
  }
  const net::SocketHandle udp = net::Socket(net::SocketType::kDatagram);
  if (busy.empty() && udp != net::kInvalidSocket &&
      net::Bind(udp, net::MakeSocketAddress(net::kAnyAddress, udpPort)) != 0) {
    busy = "UDP port " + std::to_string(udpPort) + " is in use";
  }
  if (udp != net::kInvalidSocket) net::CloseSocket(udp);
  net::StopSockets();
  return busy;
}

int ListRecorders(const Program& program, const Options& options, const Exports& exports) {
  std::vector<PeerEntry> storage(QUORELL_MAX_ENTRIES);
  std::vector<PeerEntry*> entries;
  for (PeerEntry& entry : storage) entries.push_back(&entry);
  const char* address = options.address.c_str();
  const auto instance = static_cast<int32_t>(options.instance);

  // The four functions cannot say that the engine failed to start; its ports can. Checked
  // before the engine starts, when only another program can hold them.
  if (const std::string busy = PortsInUse(options.instance); !busy.empty()) {
    std::fprintf(stderr,
                 "%s: the engine cannot start: %s (by another program, or by another instance of the "
                 "engine: see --instance)\n",
                 program.name, busy.c_str());
    return 1;
  }

  platform::CatchInterrupts(kInterruptedStatus);
  const WaitPlan plan = PlanFor(options);
  if (options.once) {
    std::fprintf(stderr, "%s: polling until recorders are listed and unchanged for %.0f s, at most %.1f s\n",
                 program.name, Seconds(plan.quietMs), Seconds(plan.limitMs));
  } else {
    std::fprintf(stderr,
                 "%s: waiting for the list to settle (unchanged for %.0f s after the first %.0f s that "
                 "agreement takes), at most %.1f s; Ctrl+C stops waiting\n",
                 program.name, Seconds(plan.quietMs), Seconds(plan.floorMs), Seconds(plan.limitMs));
  }
  exports.initialize();
  ListWatch watch(plan);
  const uint64_t start = platform::TickCount64();
  int32_t count = 0;
  uint8_t found = 0;
  int32_t lastCount = -1;
  uint64_t lastProgress = start;
  WaitVerdict verdict = WaitVerdict::kGoOn;
  while (true) {
    int32_t polled = 0;
    uint8_t any = 0;
    exports.getPeerList(entries.data(), address, instance, &polled, &any);
    const uint64_t now = platform::TickCount64();
    count = polled;
    found = any;
    verdict = watch.Observe(now - start, ListText(storage, count, found));
    // A line when the number changes and every few seconds, so that logs stay short.
    if (count != lastCount || now - lastProgress >= kProgressMs) {
      std::fprintf(stderr, "waited %4.1f s of at most %.1f s, %d recorder(s) found\n", Seconds(now - start),
                   Seconds(plan.limitMs), static_cast<int>(count));
      lastCount = count;
      lastProgress = now;
    }
    if (verdict != WaitVerdict::kGoOn) break;
    if (platform::InterruptRequested()) {
      std::fprintf(stderr, "%s: interrupted after %.1f s\n", program.name, Seconds(now - start));
      break;
    }
    platform::Sleep(kPollMs);
  }
  if (verdict == WaitVerdict::kSettled) {
    std::fprintf(stderr, "%s: the list settled after %.1f s\n", program.name,
                 Seconds(platform::TickCount64() - start));
  } else if (verdict == WaitVerdict::kLimitReached && count > 0) {
    std::fprintf(stderr, "%s: the list had not settled when the wait ended; it may be incomplete\n", program.name);
  }
  int status = 1;
  if (options.withDetails) {
    const char* details = options.details.c_str();
    int32_t detailCount = 0;
    uint8_t detailFound = 0;
    const uint8_t flag =
        exports.getRecorderDetails(entries.data(), address, instance, &detailCount, &detailFound, details);
    bool matched = false;
    for (int32_t i = 0; i < detailCount && detailFound != 0; ++i) {
      if (std::strcmp(storage[static_cast<std::size_t>(i)].AddressText, details) == 0) {
        matched = true;
        break;
      }
    }
    if (matched) {
      if (options.json) {
        std::printf("{\"address\": %s, \"flag\": %u}\n", JsonText(details).c_str(), flag);
      } else {
        std::printf("%s flag %u\n", details, flag);
      }
      status = 0;
    } else {
      std::fprintf(stderr, "%s: recorder %s is not listed\n", program.name, details);
    }
  } else if (found != 0 && count > 0) {
    if (options.json) {
      std::printf("[\n");
      for (int32_t i = 0; i < count; ++i) {
        const PeerEntry& e = storage[static_cast<std::size_t>(i)];
        std::printf("  {\"name\": %s, \"address\": %s, \"serial\": %s, \"firmware\": %s, \"flag\": %u}%s\n",
                    JsonText(e.NameText).c_str(), JsonText(e.AddressText).c_str(), JsonText(e.SerialText).c_str(),
                    JsonText(e.FirmwareText).c_str(), e.Flag, i + 1 < count ? "," : "");
      }
      std::printf("]\n");
    } else {
      std::printf("%-31s  %-15s  %-10s  %-12s  %s\n", "NAME", "ADDRESS", "SERIAL", "FIRMWARE", "FLAG");
      for (int32_t i = 0; i < count; ++i) {
        const PeerEntry& e = storage[static_cast<std::size_t>(i)];
        std::printf("%-31s  %-15s  %-10s  %-12s  %u\n", e.NameText, e.AddressText, e.SerialText, e.FirmwareText,
                    e.Flag);
      }
    }
    status = 0;
  } else if (options.json) {
    std::printf("[]\n");
  }
  std::fflush(stdout);
  std::fprintf(stderr, "%s: stopping the engine: it waits up to %d s for the network to settle (%s)\n",
               program.name, kStopWaitSeconds,
               platform::InterruptRequested() ? "Ctrl+C again ends the program at once"
                                              : "Ctrl+C twice ends the program at once");
  exports.uninitialize();
  return status;
}

}  // namespace quorell_list
