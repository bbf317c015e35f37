/*
 * Scales the session's waits by a process-wide fraction, 1/1 unless a test changes it.
 */
#include "remote_display/session/timings.h"

#include <atomic>

namespace remote_display::timings {

namespace {
std::atomic<uint32_t> scaleNumerator{1};
std::atomic<uint32_t> scaleDenominator{1};
}  // namespace

uint32_t Scaled(uint32_t milliseconds) {
  uint64_t numerator = scaleNumerator.load(std::memory_order_relaxed);
  uint64_t denominator = scaleDenominator.load(std::memory_order_relaxed);
  if (denominator == 0) denominator = 1;
  // The product is formed in 64 bits and rounded down: 50 ms at 1/100 becomes 0.
  return static_cast<uint32_t>(milliseconds * numerator / denominator);
}

uint32_t SessionTimerIntervalMs(int32_t timeoutSeconds) {
  if (timeoutSeconds <= 0) return 0;
  uint32_t interval =
      static_cast<uint32_t>(timeoutSeconds) * kMillisecondsPerSecond - kSessionTimerLeadMs;
  uint32_t scaled = Scaled(interval);
  // Zero means no timer to the caller, so a real time-out scaled down to nothing still gives 1 ms.
  return scaled == 0 ? 1 : scaled;
}

void SetTimeScaleForTests(uint32_t numerator, uint32_t denominator) {
  scaleNumerator.store(numerator);
  scaleDenominator.store(denominator == 0 ? 1 : denominator);
}

}  // namespace remote_display::timings
