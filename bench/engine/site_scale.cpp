// Site scale on the in-process LAN: N engines in this process, each on a machine of its
// own, started a little apart. For each N and each run it prints whether every engine
// settled with every other one in its list, and how long that took; a run that did not
// settle prints where the engines stand. The protocol's waits are scaled down.
//
//   site_scale [--runs R] [--scale PERCENT] [--limit SECONDS] [N ...]
//   (defaults: 3 runs, 20 %, 120 s, N = 25 50 100 200)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake_lan.h"
#include "peer_engine/p2p_engine.h"
#include "platform/time.h"
#include "timing_scale.h"

namespace {

using peer_engine::CP2PEngine;

// Every engine of a run listens on the same two ports; they are told apart by address alone, since
// each gets its own transport from the FakeLan.
constexpr uint16_t kTcpPort = 8955;
constexpr uint16_t kUdpPort = 8956;
constexpr uint32_t kStaggerMs = 40;

// Host n is 10.0.(n / 256).(n % 256). The loop starts at the last octet, so the first one ends in
// the lowest byte: n = 1 gives 0x0100000A, n = 200 gives 0xC800000A.
uint32_t AddressOf(uint32_t n) {
  const uint8_t octets[4] = {10, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  uint32_t address = 0;
  for (int i = 3; i >= 0; --i) address = (address << 8) | octets[i];
  return address;
}

// A failed query gives an empty set, which can't equal the full set of a run and so counts as not
// settled. Nodes without a record are skipped.
std::set<uint32_t> Listed(CP2PEngine* engine) {
  std::set<uint32_t> addresses;
  peer_engine::HeardPeerNode* list = nullptr;
  uint32_t count = 0;
  if (!engine->GetHeardPeers(&list, &count)) return addresses;
  for (peer_engine::HeardPeerNode* node = list; node != nullptr; node = node->next) {
    if (node->record) addresses.insert(node->record->Details().Address);
  }
  // The caller owns the list, so it is released here, once the addresses have been copied out.
  delete list;
  return addresses;
}

struct Outcome {
  bool settled = false;
  // Counted from before the first engine is created, so it includes the staggered start: at least
  // 8 s for 200 engines at 40 ms each.
  double seconds = 0;
  std::string where;  // for a run that did not settle
};

Outcome Run(uint32_t n, uint32_t limitSeconds, uint32_t run) {
  peer_engine::test::FakeLan lan;
  std::vector<CP2PEngine*> engines;
  std::set<uint32_t> all;
  const uint64_t start = platform::TickCount64();
  for (uint32_t host = 1; host <= n; ++host) {
    peer_engine::EngineOptions options;
    options.transport = lan.TransportFor(AddressOf(host));
    // host is captured by value because the engine keeps running after this loop iteration has
    // ended.
    options.hostAddresses = [host](std::vector<uint32_t>* addresses) {
      *addresses = {AddressOf(host)};
      return 0;
    };
    options.hostName = [host](std::string* name) {
      *name = "host-" + std::to_string(host);
      return 0;
    };
    options.objectNameSuffix = "-site-" + std::to_string(n) + "-" + std::to_string(run) + "-" + std::to_string(host);
    CP2PEngine* engine = CP2PEngine::Create(options);
    if (engine->StartEngine(kTcpPort, kUdpPort, 0) != CP2PEngine::kStarted) {
      // An engine that did not start leaves engines.size() below n, so the run goes on to its
      // deadline and is reported as not settled.
      engine->StopEngine();
      continue;
    }
    engines.push_back(engine);
    all.insert(AddressOf(host));
    platform::Sleep(kStaggerMs);
  }
  Outcome outcome;
  const uint64_t deadline = start + limitSeconds * 1000ull;
  while (platform::TickCount64() < deadline) {
    bool settled = engines.size() == n;
    for (CP2PEngine* engine : engines) {
      if (!settled) break;
      // The state checks come first, so a list is fetched only from an engine that passes them.
      // The set `all` holds the engine's own address too: the list must name the engine itself and
      // nobody beyond the started hosts.
      settled = engine->mainState() == peer_engine::STATE_MAIN_PEER && !engine->reArbitrating() && Listed(engine) == all;
    }
    if (settled) {
      outcome.settled = true;
      break;
    }
    platform::Sleep(100);
  }
  outcome.seconds = static_cast<double>(platform::TickCount64() - start) / 1000.0;
  if (!outcome.settled) {
    // How many engines stand where, with how long a list.
    std::map<std::string, uint32_t> counts;
    for (CP2PEngine* engine : engines) {
      // Engines with the same description share one line and are counted. They are still running
      // and are read one after another, so the lines are no single snapshot.
      const uint32_t items = engine->SocketItemCount();
      const std::string key = std::string(peer_engine::MainStateName(engine->mainState())) +
                              (engine->reArbitrating() ? " (re-arbitrating)" : "") + " listing " +
                              std::to_string(Listed(engine).size()) +
                              (items >= 6 ? ", connections " + std::to_string(items) + " of which registered " +
                                                std::to_string(engine->WaitSetCount() - 8)
                                          : "");
      ++counts[key];
    }
    for (const auto& [key, count] : counts) outcome.where += "    " + std::to_string(count) + " x " + key + "\n";
  }
  // Stopping comes after the time and the states are taken, and before lan, which supplied the
  // transports, goes out of scope.
  for (CP2PEngine* engine : engines) engine->StopEngine();
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t runs = 3;
  uint32_t scalePercent = 20;
  uint32_t limitSeconds = 120;
  std::vector<uint32_t> sizes;
  for (int i = 1; i < argc; ++i) {
    // An option given last, without its value, falls through to the size branch, where atoi makes
    // it 0 and the range check drops it.
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--runs") == 0 && hasValue) {
      runs = static_cast<uint32_t>(std::max(1, std::atoi(argv[++i])));
    } else if (std::strcmp(argv[i], "--scale") == 0 && hasValue) {
      scalePercent = static_cast<uint32_t>(std::clamp(std::atoi(argv[++i]), 1, 100));
    } else if (std::strcmp(argv[i], "--limit") == 0 && hasValue) {
      limitSeconds = static_cast<uint32_t>(std::max(1, std::atoi(argv[++i])));
    } else {
      const int n = std::atoi(argv[i]);
      if (n >= 2 && n <= 250) sizes.push_back(static_cast<uint32_t>(n));
    }
  }
  // The defaults also apply when every size given was out of range.
  if (sizes.empty()) sizes = {25, 50, 100, 200};
  // Set before the first engine exists, so that all runs use the same waits: 20 becomes 20/100, a
  // fifth.
  timing_scale::testing::SetScale(scalePercent, 100);
  std::printf("in-process LAN, waits at %u %%, %u run(s) per N, %u s at most per run\n", scalePercent, runs,
              limitSeconds);
  std::printf("%4s  %4s  %8s  %10s\n", "N", "run", "settled", "seconds");
  for (uint32_t n : sizes) {
    uint32_t settledRuns = 0;
    for (uint32_t run = 1; run <= runs; ++run) {
      const Outcome outcome = Run(n, limitSeconds, run);
      settledRuns += outcome.settled ? 1 : 0;
      std::printf("%4u  %4u  %8s  %10.1f\n", n, run, outcome.settled ? "yes" : "no", outcome.seconds);
      if (!outcome.settled) std::printf("%s", outcome.where.c_str());
      std::fflush(stdout);
    }
    std::printf("%4u  all   %u of %u settled\n", n, settledRuns, runs);
    std::fflush(stdout);
  }
  timing_scale::testing::SetScale(1, 1);
  // The exit code is 0 even if runs did not settle; the result is only in the table.
  return 0;
}
