/*
 * Derives the session timer's interval from a time-out in seconds.
 */
#include "remote_display/session/timings.h"

namespace remote_display::timings {

uint32_t SessionTimerIntervalMs(int32_t timeoutSeconds) {
  if (timeoutSeconds <= 0) return 0;
  // The smallest time-out let through, 1 s, gives 1000 − 100 = 900 ms, still above zero.
  uint32_t interval =
      static_cast<uint32_t>(timeoutSeconds) * kMillisecondsPerSecond - kSessionTimerLeadMs;
  return Scaled(interval);
}

}  // namespace remote_display::timings
