/*
 * Polls the peer services library until its list of recorders has settled, then prints the list,
 * or one recorder's flag, as text or JSON. ParseOptions fills the options, PlanFor turns them into
 * time limits, ListWatch judges each poll against these, and ListRecorders drives the whole run.
 * The library is reached through the function pointers in Exports, so the same code serves however
 * they were obtained. Results go to standard output, progress and failures to standard error. The
 * ports must be probed before the library is initialized, and its stop comes after the last use of
 * it.
 */
#include "listing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/interrupt.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "platform/time.h"
#include "tool_support/command_line.h"

namespace quorell_list {
namespace {

constexpr uint32_t kPollMs = 500;
constexpr uint32_t kProgressMs = 2000;
constexpr uint64_t kAgreementFloorMs = 24000;  // the slowest agreement of a small network
// At one poll every 500 ms this is about ten polls in a row with the same list.
constexpr uint64_t kQuietMs = 5000;
constexpr uint64_t kDefaultLimitMs = 60000;
constexpr uint64_t kOnceLimitMs = 15000;
constexpr long long kMaxWaitSeconds = 3600;
constexpr int kFirstTcpPort = 8955;
// The library's bounded wait, in UnInitializePeerDLL, for an engine that has not settled.
constexpr int kStopWaitSeconds = 30;
// The shell convention for a program ended by Ctrl+C: 128 plus 2, the number of SIGINT.
constexpr int kInterruptedStatus = 130;

double Seconds(uint64_t milliseconds) { return static_cast<double>(milliseconds) / 1000.0; }

// A text per list that changes whenever a recorder comes, goes or changes its record.
std::string ListText(const std::vector<PeerEntry>& storage, int32_t count, uint8_t found) {
  // Stays empty when `found` is 0, whatever the count says; ListWatch takes the empty text as no
  // recorders. The line ends keep neighbouring fields apart, so "ab", "c" and "a", "bc" give
  // different texts.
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

// The library's texts are the host's narrow text (the ANSI code page on Windows), in
// fields that a faulty library might leave unterminated; JSON is UTF-8.
template <std::size_t N>
std::string Utf8Field(const char (&field)[N]) {
  // Without a terminator std::find returns the end of the array, so the length is N and nothing
  // past the field is read.
  const auto length = static_cast<std::size_t>(std::find(field, field + N, '\0') - field);
  return platform::Utf16ToUtf8(platform::NarrowToUtf16(std::string_view(field, length)));
}

// One object a line, "key": value pairs in the order given, so that a reader that goes
// line by line keeps working; nlohmann-json writes every key and value.
std::string ObjectLine(const nlohmann::ordered_json& object) {
  std::string line = "{";
  for (const auto& [key, value] : object.items()) {
    if (line.size() > 1) line += ", ";
    // The replace handler puts U+FFFD in place of invalid UTF-8, where dump would throw by
    // default. The indent of -1 keeps the value on one line.
    line += nlohmann::json(key).dump() + ": " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return line + "}";
}

}  // namespace

// Returns -1 when the tool should go on, and otherwise the exit status to end with; 0 is taken by
// --help and --version, so callers test for status >= 0.
int ParseOptions(int argc, char** argv, const Program& program, Options* options) {
  CLI::App app(program.summary, program.name);
  tool_support::PrepareCommandLine(app, 22);
  if (program.loadsLibrary) {
    app.add_option("--library", options->library,
                   std::string("the library to load (default ") + program.defaultLibrary +
                       ", searched the system's way)")
        ->option_text("PATH");
  }
  app.add_option("--address", options->address, "local interface to use, a dotted IPv4 address (default: any)")
      ->option_text("A.B.C.D")
      ->check(tool_support::Ipv4Address());
  tool_support::AddDecimal(app, "--instance", options->instance,
      "instance number: TCP port 8955 + 2 (N - 1), UDP one above (default 1)", 1, 0xFFFF);
  // The transform hands on milliseconds: "1.5" is stored as 1500. PlanFor takes a negative waitMs
  // as no limit given.
  app.add_option("--wait", options->waitMs,
                 "how long to poll at most, fractions allowed (default 60). Polling\n"
                 "ends earlier once the list has settled: recorders are listed, the\n"
                 "protocol's 24 s for agreement have passed and the list has not\n"
                 "changed for 5 s")
      ->option_text("SECONDS")
      ->transform(tool_support::SecondsAsMilliseconds(kMaxWaitSeconds));
  app.add_flag("--once", options->once,
               "take the list as soon as recorders are listed and it has not\n"
               "changed for 5 s, without waiting for agreement (at most 15 s\n"
               "unless --wait says otherwise)");
  CLI::Option* details =
      app.add_option("--details", options->details, "print that recorder's flag instead of the list")
          ->option_text("ADDRESS");
  app.add_flag("--json", options->json, "print the list as JSON");
  std::string notes =
      "Progress (time waited, recorders found) goes to standard error. The list is a table of\n"
      "name, address, serial, firmware and flag, with the texts as the library wrote them; JSON\n"
      "texts are UTF-8. Afterwards the library stops its engine, waiting up to 30 s for the\n"
      "network to settle. Ctrl+C stops polling and goes on to that stop; a second Ctrl+C ends\n"
      "the program at once (exit status 130). Exit status 0 when at least one recorder was\n"
      "listed (with --details: when that recorder was found), 1 when none or when the engine\n"
      "cannot start (its port is in use), 64 for a usage error.";
  if (program.loadsLibrary) notes += "\nExit status 3 when the library cannot be loaded.";
  app.footer(notes);
  if (const std::optional<int> status = tool_support::ParseCommandLine(app, argc, argv)) return *status;
  // The parse fills this counter, and `app` owns the option, so it has to be read between the
  // parse and the return.
  options->withDetails = details->count() > 0;
  return -1;
}

std::string ListAsJson(const PeerEntry* entries, int32_t count) {
  // Answers before `entries` is touched, so a count of 0 needs no valid entry.
  if (count <= 0) return "[]\n";
  std::string text = "[\n";
  for (int32_t i = 0; i < count; ++i) {
    const PeerEntry& e = entries[i];
    const nlohmann::ordered_json object = {{"name", Utf8Field(e.NameText)},
                                           {"address", Utf8Field(e.AddressText)},
                                           {"serial", Utf8Field(e.SerialText)},
                                           {"firmware", Utf8Field(e.FirmwareText)},
                                           {"flag", e.Flag}};
    text += "  " + ObjectLine(object) + (i + 1 < count ? ",\n" : "\n");
  }
  return text + "]\n";
}

// Returns the object without a line end, unlike ListAsJson; the caller adds it.
std::string DetailsAsJson(const std::string& address, uint8_t flag) {
  const nlohmann::ordered_json object = {
      {"address", platform::Utf16ToUtf8(platform::NarrowToUtf16(address))}, {"flag", flag}};
  return ObjectLine(object);
}

WaitPlan PlanFor(const Options& options) {
  WaitPlan plan = options.once ? WaitPlan{kOnceLimitMs, 0, kQuietMs} : WaitPlan{kDefaultLimitMs, kAgreementFloorMs, kQuietMs};
  // --wait replaces the limit alone; floor and quiet time stay. With --wait 10 and no --once the
  // 24 s floor lies past the limit, so the list cannot settle and the wait ends at 10 s. A wait of
  // 0 is valid and ends after the first poll.
  if (options.waitMs >= 0) plan.limitMs = static_cast<uint64_t>(options.waitMs);
  return plan;
}

// Expects `elapsedMs` to grow from call to call: the time since the last change is an unsigned
// difference and would wrap if it went back. A recorder that comes, goes or alters its record
// restarts the quiet time.
WaitVerdict ListWatch::Observe(uint64_t elapsedMs, const std::string& list) {
  if (list != last_) {
    last_ = list;
    lastChangeMs_ = elapsedMs;
  }
  // Both times must have passed. By default, a last change at 10 s settles at 24 s, when the floor
  // is reached, and one at 22 s settles at 27 s. An empty list does not settle, so a search that
  // finds nothing runs to the limit. This test precedes the limit, so a list that meets both
  // counts as settled.
  if (!last_.empty() && elapsedMs >= plan_.floorMs && elapsedMs - lastChangeMs_ >= plan_.quietMs) {
    return WaitVerdict::kSettled;
  }
  return elapsedMs >= plan_.limitMs ? WaitVerdict::kLimitReached : WaitVerdict::kGoOn;
}

// Tries the instance's two ports by binding them for a moment, and returns what is wrong, or an
// empty string when no conflict was found. The probe sockets are closed before the return, since
// the engine needs the same ports next.
std::string PortsInUse(long long instance) {
  const auto tcpPort = static_cast<uint16_t>(kFirstTcpPort + 2 * (instance - 1));
  const auto udpPort = static_cast<uint16_t>(tcpPort + 1);
  namespace net = platform::net;
  // Without sockets nothing can be probed, so no conflict is reported and the run goes on.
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
  // Tried only if the TCP port was free, so the first finding is the one reported. The socket is
  // closed below in either case.
  if (busy.empty() && udp != net::kInvalidSocket &&
      net::Bind(udp, net::MakeSocketAddress(net::kAnyAddress, udpPort)) != 0) {
    busy = "UDP port " + std::to_string(udpPort) + " is in use";
  }
  if (udp != net::kInvalidSocket) net::CloseSocket(udp);
  net::StopSockets();
  return busy;
}

// Returns 0 when the list or the requested flag was printed, otherwise 1. After initialize there
// is no early return, so each normal way out passes uninitialize.
int ListRecorders(const Program& program, const Options& options, const Exports& exports) {
  std::vector<PeerEntry> storage(QUORELL_MAX_ENTRIES);
  std::vector<PeerEntry*> entries;
  // The library takes an array of pointers, while the code here reads the entries through
  // `storage`. The vector must not grow after this loop, or the pointers would dangle.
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

  // In place before the engine starts, so that a first Ctrl+C ends the polling and still leads to
  // the library's stop.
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
  // Taken after initialize, so the time that call needs does not count towards the wait.
  const uint64_t start = platform::TickCount64();
  int32_t count = 0;
  uint8_t found = 0;
  // No count equals -1 at the start, so the first poll prints its progress line even with 0
  // recorders.
  int32_t lastCount = -1;
  uint64_t lastProgress = start;
  WaitVerdict verdict = WaitVerdict::kGoOn;
  while (true) {
    // Fresh zeros for each poll: a call that sets neither value reads as an empty list and not as
    // the previous one.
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
    // Looked at before the interrupt, so a poll that settles the list counts as settled even if
    // Ctrl+C came meanwhile.
    if (verdict != WaitVerdict::kGoOn) break;
    if (platform::InterruptRequested()) {
      std::fprintf(stderr, "%s: interrupted after %.1f s\n", program.name, Seconds(now - start));
      break;
    }
    // The limit is tested after a poll, not during the sleep, so the wait can run over it by one
    // interval and the time of the call.
    platform::Sleep(kPollMs);
  }
  // After an interrupt the verdict is still kGoOn, so neither message appears, but what the last
  // poll found is printed below all the same.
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
    // This call reports a count of its own, so the search below goes by detailCount and not by the
    // count from the polling.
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
        std::printf("%s\n", DetailsAsJson(details, flag).c_str());
      } else {
        std::printf("%s flag %u\n", details, flag);
      }
      status = 0;
    } else {
      std::fprintf(stderr, "%s: recorder %s is not listed\n", program.name, details);
    }
  } else if (found != 0 && count > 0) {
    if (options.json) {
      std::fputs(ListAsJson(storage.data(), count).c_str(), stdout);
    } else {
      // The widths are minimums: a longer text shifts the columns after it and is not cut.
      std::printf("%-31s  %-15s  %-10s  %-12s  %s\n", "NAME", "ADDRESS", "SERIAL", "FIRMWARE", "FLAG");
      for (int32_t i = 0; i < count; ++i) {
        const PeerEntry& e = storage[static_cast<std::size_t>(i)];
        std::printf("%-31s  %-15s  %-10s  %-12s  %u\n", e.NameText, e.AddressText, e.SerialText, e.FirmwareText,
                    e.Flag);
      }
    }
    status = 0;
  } else if (options.json) {
    // A JSON reader gets a valid empty array even when nothing was found, though the exit status
    // stays 1. A missing --details recorder prints nothing on standard output.
    std::fputs(ListAsJson(storage.data(), 0).c_str(), stdout);
  }
  // The stop may take up to 30 s, and a second Ctrl+C may end the program during it; flushed now,
  // the result has already reached a pipe or file.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: stopping the engine: it waits up to %d s for the network to settle (%s)\n",
               program.name, kStopWaitSeconds,
               platform::InterruptRequested() ? "Ctrl+C again ends the program at once"
                                              : "Ctrl+C twice ends the program at once");
  exports.uninitialize();
  return status;
}

}  // namespace quorell_list
