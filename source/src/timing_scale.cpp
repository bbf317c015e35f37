#include "timing_scale.h"

#include <atomic>

namespace timing_scale {
namespace {
// Numerator in the high half, denominator in the low half, so that a reader never sees
// the numerator of one setting with the denominator of another.
std::atomic<uint64_t> scale{(uint64_t{1} << 32) | 1};
}  // namespace

uint32_t Scaled(uint32_t milliseconds) {
  const uint64_t fraction = scale.load(std::memory_order_relaxed);
  return Scale(milliseconds, static_cast<uint32_t>(fraction >> 32), static_cast<uint32_t>(fraction));
}

namespace testing {
void SetScale(uint32_t numerator, uint32_t denominator) {
  scale.store((uint64_t{numerator} << 32) | denominator, std::memory_order_relaxed);
}
}  // namespace testing

}  // namespace timing_scale
