// Discovery scenario: N simulated recorders, each in a network namespace of its own,
// started a little apart. For each N it prints the time from the first start until
// every engine is settled with all N peers, the CPU time and peak memory the engines
// used, and beside it the floor that the protocol's own waits set.
//
//   discovery_scenario [N ...]      (default 2 5 10 25 50; at most 200)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "netlab.h"
#include "peer_engine/timings.h"
#include "platform/process.h"
#include "platform/time.h"

namespace {

constexpr uint32_t kStaggerMs = 300;

// The least time the protocol's own waits allow: the first engine's start-up wait, then
// the arbitrator's three settled wake-ups with a 4 s pause each, and 50 ms per dispatched
// peer. The last engine to start is collected at the earliest once its own start-up wait
// is over, and the collection then still needs one settled pause. A wake-up after the
// first comes at once only when something arrived meanwhile, otherwise on the 5 s
// time-out; with few engines nothing does, and the second figure counts two time-outs.
double FloorSeconds(int n, bool timeouts) {
  using namespace peer_engine::timings;
  const double startup = kStartupWaitMs / 1000.0;
  const double pause = kSettledPauseMs / 1000.0;
  const double dispatch = (n - 1) * (kDispatchPauseMs / 1000.0);
  double collection = startup + 3 * pause;
  if (timeouts) collection += 2 * (kArbitratorWaitMs / 1000.0);
  const double lastCollected = (n - 1) * (kStaggerMs / 1000.0) + startup + pause;
  return std::max(collection, lastCollected) + dispatch;
}

struct Outcome {
  bool settled = false;
  double seconds = 0;
  double cpuSeconds = 0;
  long peakKilobytes = 0;
};

Outcome Run(int n) {
  Outcome outcome;
  netlab::Options options;
  options.hosts = n;
  std::string whyNot;
  auto network = netlab::Network::Create(options, &whyNot);
  if (network == nullptr) {
    std::fprintf(stderr, "no test network: %s\n", whyNot.c_str());
    return outcome;
  }
  const std::string expected = "state STATE_MAIN_PEER peers " + std::to_string(n);
  std::vector<std::unique_ptr<platform::ChildProcess>> sims;
  const uint64_t start = platform::TickCount64();
  for (int i = 0; i < n; ++i) {
    sims.push_back(network->Run(i, {RL_PEER_SIM_PATH, "--kind", "ul", "--name", "r" + std::to_string(i), "--serial",
                                    std::to_string(i + 1), "--duration", "300"}));
    if (i + 1 < n) platform::Sleep(kStaggerMs);
  }
  // Each engine's last line decides: settled with all N, or not.
  std::vector<bool> settled(static_cast<size_t>(n), false);
  std::vector<std::string> last(static_cast<size_t>(n));
  const uint64_t deadline = start + 200000;
  uint64_t settledAt = 0;
  while (platform::TickCount64() < deadline) {
    bool all = true;
    for (int i = 0; i < n; ++i) {
      std::string line;
      while (sims[static_cast<size_t>(i)]->ReadLine(&line, 20)) {
        if (line.rfind("state ", 0) == 0) {
          settled[static_cast<size_t>(i)] = line == expected;
          last[static_cast<size_t>(i)] = line;
        }
      }
      all = all && settled[static_cast<size_t>(i)];
    }
    if (all) {
      settledAt = platform::TickCount64();
      break;
    }
  }
  outcome.settled = settledAt != 0;
  if (!outcome.settled) {
    // Where each engine stands, for the reader of a failed scenario.
    for (int i = 0; i < n; ++i) std::fprintf(stderr, "  engine %d: %s\n", i, last[static_cast<size_t>(i)].c_str());
  }
  outcome.seconds = static_cast<double>((settledAt != 0 ? settledAt : platform::TickCount64()) - start) / 1000.0;
  for (auto& sim : sims) sim->Terminate();
  for (auto& sim : sims) {
    std::string line;
    while (sim->ReadLine(&line, 30000)) {
      double cpu = 0;
      long kilobytes = 0;
      if (std::sscanf(line.c_str(), "usage cpu %lf s peak-rss %ld kB", &cpu, &kilobytes) == 2) {
        outcome.cpuSeconds += cpu;
        outcome.peakKilobytes = std::max(outcome.peakKilobytes, kilobytes);
      }
    }
    int status = 0;
    sim->Wait(30000, &status);
  }
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {2, 5, 10, 25, 50};
  std::printf("%4s  %10s  %8s  %10s  %16s  %12s  %14s\n", "N", "settled s", "floor s", "over floor",
              "floor/timeouts s", "cpu s (all)", "peak rss kB");
  for (int n : sizes) {
    // A peer list carries 200 records at most.
    if (n < 1 || n > 200) continue;
    const Outcome outcome = Run(n);
    const double floor = FloorSeconds(n, false);
    const double slow = FloorSeconds(n, true);
    if (!outcome.settled) {
      std::printf("%4d  %10s  %8.1f  %10s  %16.1f  %12.3f  %14ld\n", n, "no", floor, "-", slow, outcome.cpuSeconds,
                  outcome.peakKilobytes);
    } else {
      std::printf("%4d  %10.1f  %8.1f  %9.1f%%  %16.1f  %12.3f  %14ld\n", n, outcome.seconds, floor,
                  100.0 * (outcome.seconds - floor) / floor, slow, outcome.cpuSeconds, outcome.peakKilobytes);
    }
    std::fflush(stdout);
  }
  return 0;
}
