/*
 * Scales a millisecond duration by a process-wide fraction, which is 1/1 until SetTimeScale
 * changes it; at 1/10, 500 becomes 50.
 */
#include "peer_transport/timings.h"

#include <algorithm>
#include <atomic>

namespace peer_transport {
namespace {
std::atomic<uint32_t> scaleNumerator{1};
std::atomic<uint32_t> scaleDenominator{1};
}  // namespace

uint32_t Scaled(uint32_t ms) {
  const uint64_t scaled = uint64_t{ms} * scaleNumerator.load() / std::max<uint32_t>(scaleDenominator.load(), 1);
  // The clamp keeps a tiny scale from giving 0: 5 at 1/10 becomes 1.
  return static_cast<uint32_t>(std::clamp<uint64_t>(scaled, 1, 0xFFFFFFFEu));
}

namespace testing {
void SetTimeScale(uint32_t numerator, uint32_t denominator) {
  scaleNumerator = std::max<uint32_t>(numerator, 1);
  scaleDenominator = std::max<uint32_t>(denominator, 1);
}
}  // namespace testing

}  // namespace peer_transport
