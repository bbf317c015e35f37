/*
 * Scales wait times by one process-wide percentage, held in an atomic so threads can share it: at
 * 50 percent, 250 ms becomes 125.
 */
#include "secure_channel/timings.h"

#include <atomic>

namespace sc::timings {
namespace {
std::atomic<uint32_t> scalePercent{100};
}

void SetScalePercentForTesting(uint32_t percent) { scalePercent.store(percent); }
uint32_t ScalePercent() { return scalePercent.load(); }
uint32_t ScaledMs(uint32_t milliseconds) {
  return static_cast<uint32_t>(static_cast<uint64_t>(milliseconds) * scalePercent.load() / 100);
}

}  // namespace sc::timings
