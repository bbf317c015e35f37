#pragma once
// The console table of a benchmark run, followed by each figure beside its reference
// from the same run: how far the figure is from the reference and the goal it is held
// to. A figure or reference that did not run (filtered out, or skipped) is left out. On
// a busy machine run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving
// so that both sides see the same load; the medians are compared then.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench_support {

struct Comparison {
  std::string figure;     // a benchmark's name
  std::string reference;  // the benchmark it is measured against
  // Rates compare as figure rate over reference rate (the goal a least value); times
  // as figure time over reference time (the goal a largest value). No goal: 0.
  enum class As { kRate, kTime } as = As::kRate;
  double goal = 0;
};

class ReferenceReporter : public benchmark::ConsoleReporter {
 public:
  explicit ReferenceReporter(std::vector<Comparison> comparisons) : comparisons_(std::move(comparisons)) {}

  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports) {
      if (run.error_occurred) continue;
      // Seconds per iteration, whatever unit the table shows: processor time, or the
      // time the benchmark measured itself (manual or real time); with repetitions the
      // median, which comes after the single runs.
      const bool ownTime = !run.run_name.time_type.empty();
      const double seconds = (ownTime ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime()) /
                             benchmark::GetTimeUnitMultiplier(run.time_unit);
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") time_[name] = seconds;
    }
    ConsoleReporter::ReportRuns(reports);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nEach figure beside its reference, from this run:\n");
    for (const Comparison& c : comparisons_) {
      auto figure = time_.find(c.figure);
      auto reference = time_.find(c.reference);
      if (figure == time_.end() || reference == time_.end() || figure->second <= 0 || reference->second <= 0) {
        continue;
      }
      const double ratio = c.as == Comparison::As::kRate ? reference->second / figure->second
                                                         : figure->second / reference->second;
      const bool met = c.as == Comparison::As::kRate ? ratio >= c.goal : ratio <= c.goal;
      std::printf("  %-26s %9.2f us   %-26s %9.2f us   %s %.2f%s of it", c.figure.c_str(), figure->second * 1e6,
                  c.reference.c_str(), reference->second * 1e6, c.as == Comparison::As::kRate ? "rate" : "time",
                  ratio, c.as == Comparison::As::kRate ? "" : "x");
      if (c.goal > 0) {
        std::printf(" (goal %s %.2f%s): %s", c.as == Comparison::As::kRate ? "at least" : "at most", c.goal,
                    c.as == Comparison::As::kRate ? "" : "x", met ? "met" : "NOT MET");
      }
      std::printf("\n");
    }
  }

 private:
  std::vector<Comparison> comparisons_;
  std::map<std::string, double> time_;
};

// BENCHMARK_MAIN with the comparisons printed after the table.
inline int RunWithReferences(int argc, char** argv, std::vector<Comparison> comparisons) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ReferenceReporter reporter(std::move(comparisons));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_support
