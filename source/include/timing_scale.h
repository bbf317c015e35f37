#pragma once
// The one scale of every named wait and pause of the libraries. The product always runs
// at the real timings; tests that would otherwise take minutes shorten them through
// testing::SetScale, which nothing outside the tests calls. Each subsystem keeps its own
// figures in its timings header and passes them through Scaled where it waits.

#include <cstdint>

#include "platform/sync.h"

namespace timing_scale {

// `milliseconds` multiplied by numerator / denominator, by one rule for every subsystem:
// 0 stays 0 (a poll stays a poll), platform::kInfinite stays infinite, and any other
// duration becomes at least 1 ms (a wait never turns into a poll) and at most
// kInfinite - 1 (nor into one without end). A 0 in either place of the fraction counts
// as 1.
constexpr uint32_t Scale(uint32_t milliseconds, uint32_t numerator, uint32_t denominator) {
  if (milliseconds == 0 || milliseconds == platform::kInfinite) return milliseconds;
  const uint64_t scaled = uint64_t{milliseconds} * (numerator == 0 ? 1 : numerator) /
                          (denominator == 0 ? 1 : denominator);
  if (scaled == 0) return 1;
  if (scaled >= platform::kInfinite) return platform::kInfinite - 1;
  return static_cast<uint32_t>(scaled);
}

// `milliseconds` at the scale a test set (the real value unless one did).
uint32_t Scaled(uint32_t milliseconds);

namespace testing {
// Multiplies every scaled wait by numerator / denominator (1 / 100 makes 3000 ms 30 ms);
// 1 / 1 restores the real timings. Tests only.
void SetScale(uint32_t numerator, uint32_t denominator);
}  // namespace testing

}  // namespace timing_scale
