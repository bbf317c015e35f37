/*
 * One table of durations and fractions drives both tests. The first passes each fraction straight
 * to Scale; the second stores it with SetScale and reads the result through Scaled, so the two
 * paths must agree row by row. The stored fraction outlasts the call that sets it.
 */
#include <gtest/gtest.h>

#include "platform/sync.h"
#include "timing_scale.h"

namespace {

using timing_scale::Scale;
using timing_scale::Scaled;
constexpr uint32_t kInfinite = platform::kInfinite;

struct Case {
  const char* what;
  uint32_t milliseconds;
  uint32_t numerator;
  uint32_t denominator;
  uint32_t expected;
};

// 10 * 1 / 100 would round down to 0, which means a poll, so a nonzero wait is raised to 1. At the
// other end 0x80000000 * 2 no longer fits in 32 bits, and the result stops at kInfinite - 1.
const Case kCases[] = {
    {"real timings keep every value", 1500, 1, 1, 1500},
    {"a poll stays a poll", 0, 1, 100, 0},
    {"a poll stays a poll when lengthened", 0, 3, 1, 0},
    {"an infinite wait stays infinite", kInfinite, 1, 100, kInfinite},
    {"an infinite wait stays infinite when lengthened", kInfinite, 2, 1, kInfinite},
    {"a fraction rounds down", 700, 5, 100, 35},
    {"just above one millisecond", 199, 1, 100, 1},
    {"a short pause does not become a poll", 10, 1, 100, 1},
    {"the shortest wait does not become a poll", 1, 1, 1000, 1},
    {"the smallest fraction", 30000, 1, 0xFFFFFFFFu, 1},
    {"a lengthened wait", 3000, 3, 2, 4500},
    {"a long finite wait does not become infinite", kInfinite - 1, 2, 1, kInfinite - 1},
    {"a lengthened wait stops short of infinite", 0x80000000u, 2, 1, kInfinite - 1},
    {"the longest finite wait at the real timings", kInfinite - 1, 1, 1, kInfinite - 1},
    {"a numerator of 0 counts as 1", 3000, 0, 100, 30},
    {"a denominator of 0 counts as 1", 3000, 1, 0, 3000},
};

TEST(TimingScale, OneRuleForEveryDuration) {
  for (const Case& c : kCases) {
    EXPECT_EQ(Scale(c.milliseconds, c.numerator, c.denominator), c.expected) << c.what;
  }
}

TEST(TimingScale, TheSetScaleAppliesUntilTheRealTimingsAreRestored) {
  // Stands before the loop because the loop leaves the last row's fraction set.
  EXPECT_EQ(Scaled(3000), 3000u) << "the real timings without a setting";
  for (const Case& c : kCases) {
    timing_scale::testing::SetScale(c.numerator, c.denominator);
    EXPECT_EQ(Scaled(c.milliseconds), c.expected) << c.what;
  }
  // Puts 1/1 back so that code running later in this process sees unscaled waits.
  timing_scale::testing::SetScale(1, 1);
  EXPECT_EQ(Scaled(3000), 3000u);
  EXPECT_EQ(Scaled(0), 0u);
}

}  // namespace
