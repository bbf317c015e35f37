// Discovery scenario: N simulated recorders, each in a network namespace of its own,
// started a little apart. For each run it prints the time from the first start until
// every engine is settled with all N peers, the CPU time per engine and the largest
// peak memory of one engine, and beside it the floor that the protocol's own waits set;
// for each N a summary of the runs follows.
//
//   discovery_scenario [--runs R] [--stagger MS] [--trace DIR] [N ...]
//                                   (default 2 5 10 25 50; at most 200; stagger 300 ms)
//
// With --trace every engine writes its trace lines to DIR/n<N>-run<R>-e<I>.log. A stagger
// of 0 is a site powered up at once.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netlab.h"
#include "peer_engine/timings.h"
#include "platform/process.h"
#include "platform/time.h"

namespace {

constexpr uint32_t kDefaultStaggerMs = 300;

// When each engine was launched, in seconds after the first; no engine runs before.
struct Starts {
  std::vector<double> launched;

  double LastLaunch() const { return launched.empty() ? 0 : launched.back() - launched.front(); }
};

// The least time the protocol's waits allow from the first launch until every engine
// holds the agreed list of all N and is settled, whatever the start order. Computing
// takes no time, every random naming delay comes out as the best one, and a wake-up of
// the arbitrator thread comes at once whenever anything signalled it during the wait
// before. Sending and connecting take any time at all: "everything instant" is not the
// best case, since a message that arrives late can spare a wait (a record that comes
// during a settled pause wakes the thread at once after it), and engines that start at
// the same moment announce themselves at the same moment, name each other and end up
// conferring, which is the protocol's quickest course.
//
// What the waits force:
// - Nothing is announced before the first engine's start-up wait (W) ends, so no engine
//   is arbitrator before W.
// - An arbitrator that works alone completes only on three settled wake-ups, each of
//   which first sits out the settled pause (P): 3P after it was named at the least.
// - An arbitrator that re-announces itself (after its first pause, P after it was named)
//   while another collects becomes the master: the other confers at once, the master
//   completes as soon as the slave's list is in, and the slave on the master's list.
//   So with two arbitrators an agreement may come P after the first was named.
// - A dispatching arbitrator pauses (D) after every peer it sends the list to, and only
//   then settles itself.
// - The last engine launched (at tL) is in no list before it runs; at best a collecting
//   arbitrator re-announces as it starts, it announces itself at once, and that
//   arbitrator, master of a conferring, completes at once.
// Hence:
//       floor = max(W + P, tL) + D
double FloorSeconds(int n, const Starts& starts) {
  using namespace peer_engine::timings;
  if (n < 2) return 0;
  return std::max((kStartupWaitMs + kSettledPauseMs) / 1000.0, starts.LastLaunch()) + kDispatchPauseMs / 1000.0;
}

// No bound: what the protocol's usual course costs when arbitrations do not overlap. The
// first engine, named as its start-up wait ends, collects everyone who announces before
// its third settled wake-up (2P after it was named), each late starter announcing a
// start-up wait after its launch. Its third wake-up comes on the time-out unless
// something arrives during the second pause, which late starters do when they keep
// coming for P or more (on a LAN where every record is in within the naming delays;
// with one peer, the second wake-up too). The last of a longer stagger comes after that
// collection: it hears nothing in its start-up wait, announces itself, is named by every
// settled engine and collects all of them alone. Then 50 ms per dispatched peer:
//       tL < P:        W + 3P + T (2T for N = 2) + (N - 1) D
//       P <= tL <= 2P: W + 3P + (N - 1) D
//       2P < tL:       tL + W + 3P + (N - 1) D
double UsualCourseSeconds(int n, const Starts& starts) {
  using namespace peer_engine::timings;
  const double w = kStartupWaitMs / 1000.0;
  const double p = kSettledPauseMs / 1000.0;
  const double t = kArbitratorWaitMs / 1000.0;
  const double d = kDispatchPauseMs / 1000.0;
  const double last = starts.LastLaunch();
  if (n < 2) return 0;
  const double dispatch = (n - 1) * d;
  if (last < p) return w + 3 * p + (n == 2 ? 2 * t : t) + dispatch;
  if (last <= 2 * p) return w + 3 * p + dispatch;
  return last + w + 3 * p + dispatch;
}

struct Outcome {
  bool settled = false;
  double seconds = 0;
  double cpuSeconds = 0;     // all engines together
  long peakKilobytes = 0;    // the largest of one engine
  Starts starts;
};

Outcome Run(int n, int run, uint32_t staggerMs, const std::string& traceDir) {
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
    platform::ChildProcess::Environment environment;
    if (!traceDir.empty()) {
      environment.emplace_back("RL_TRACE_QUORELL", traceDir + "/n" + std::to_string(n) + "-run" +
                                                       std::to_string(run) + "-e" + std::to_string(i) + ".log");
    }
    outcome.starts.launched.push_back(static_cast<double>(platform::TickCount64() - start) / 1000.0);
    sims.push_back(network->Run(i,
                                {RL_PEER_SIM_PATH, "--kind", "ul", "--name", "r" + std::to_string(i), "--serial",
                                 std::to_string(i + 1), "--duration", "300"},
                                environment));
    if (i + 1 < n && staggerMs > 0) platform::Sleep(staggerMs);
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
      // A short look at each: with 200 engines a longer one would make the reading, not
      // the engines, decide when agreement is seen.
      while (sims[static_cast<size_t>(i)]->ReadLine(&line, 1)) {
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
    platform::Sleep(10);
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

double Percent(double value, double floor) { return 100.0 * (value - floor) / floor; }

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  int runs = 1;
  uint32_t staggerMs = kDefaultStaggerMs;
  std::string traceDir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--stagger") == 0 && i + 1 < argc) {
      staggerMs = static_cast<uint32_t>(std::max(0, std::atoi(argv[++i])));
    } else if (std::strcmp(argv[i], "--trace") == 0 && i + 1 < argc) {
      traceDir = argv[++i];
    } else {
      sizes.push_back(std::atoi(argv[i]));
    }
  }
  if (sizes.empty()) sizes = {2, 5, 10, 25, 50};
  std::printf("%4s %4s %8s %10s %8s %11s %10s %9s %12s %14s\n", "N", "run", "settled", "seconds", "floor s",
              "over floor", "usual s", "over usual", "cpu s/eng", "peak rss kB");
  for (int n : sizes) {
    // A peer list carries 200 records at most.
    if (n < 1 || n > 200) continue;
    std::vector<double> times;
    std::vector<double> overs;
    std::vector<double> oversUsual;
    for (int run = 1; run <= runs; ++run) {
      const Outcome outcome = Run(n, run, staggerMs, traceDir);
      const double floor = FloorSeconds(n, outcome.starts);
      const double usual = UsualCourseSeconds(n, outcome.starts);
      const double cpu = outcome.cpuSeconds / n;
      if (!outcome.settled) {
        std::printf("%4d %4d %8s %10.1f %8.2f %11s %10.2f %9s %12.3f %14ld\n", n, run, "no", outcome.seconds, floor,
                    "-", usual, "-", cpu, outcome.peakKilobytes);
      } else {
        times.push_back(outcome.seconds);
        overs.push_back(Percent(outcome.seconds, floor));
        oversUsual.push_back(Percent(outcome.seconds, usual));
        std::printf("%4d %4d %8s %10.1f %8.2f %10.1f%% %10.2f %8.1f%% %12.3f %14ld\n", n, run, "yes",
                    outcome.seconds, floor, Percent(outcome.seconds, floor), usual,
                    Percent(outcome.seconds, usual), cpu, outcome.peakKilobytes);
      }
      std::fflush(stdout);
    }
    std::sort(times.begin(), times.end());
    std::sort(overs.begin(), overs.end());
    std::sort(oversUsual.begin(), oversUsual.end());
    if (times.empty()) {
      std::printf("N=%d: 0/%d runs settled\n", n, runs);
    } else {
      const std::size_t mid = times.size() / 2;
      std::printf("N=%d: %zu/%d runs settled; seconds min %.1f median %.1f max %.1f; over floor min %.1f%% median "
                  "%.1f%% max %.1f%%; over the usual course median %.1f%%\n",
                  n, times.size(), runs, times.front(), times[mid], times.back(), overs.front(), overs[mid],
                  overs.back(), oversUsual[mid]);
    }
    std::fflush(stdout);
  }
  return 0;
}
