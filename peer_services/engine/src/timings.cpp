/*
 * Shortens the engine's waits by one process-wide percentage, kept between 1 and 100, so a wait is
 * never lengthened.
 */
#include "peer_engine/timings.h"

#include <atomic>

namespace peer_engine {
namespace {
std::atomic<uint32_t> scalePercent{100};
}

uint32_t Scaled(uint32_t milliseconds) {
  // The product needs 64 bits: 4294967295 * 100 does not fit in 32.
  const uint64_t scaled = uint64_t{milliseconds} * scalePercent.load(std::memory_order_relaxed) / 100;
  return static_cast<uint32_t>(scaled);
}

namespace testing {
void SetTimingScale(uint32_t percent) {
  if (percent == 0 || percent > 100) percent = 100;
  scalePercent.store(percent, std::memory_order_relaxed);
}
}  // namespace testing

}  // namespace peer_engine
