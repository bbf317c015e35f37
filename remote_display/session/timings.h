#pragma once
// Every time bound of the remote display session in one place. The product always runs
// with these values; tests may scale the ones that would make them slow (the session
// time-out, the reconnect delay, the pacing pause) through the one timing scale.

#include <cstdint>

#include "timing_scale.h"

namespace remote_display::timings {

// How long the stop sequence waits for the worker to end.
inline constexpr uint32_t kStopWaitMs = 5000;
// Pause between a failed secure attempt and the plain reconnect.
inline constexpr uint32_t kPlainReconnectDelayMs = 400;
// Pause after a control request, a key release or a button release in secure mode.
inline constexpr uint32_t kSecurePacingMs = 100;
// The session timer fires this much before the recorder's time-out runs out.
inline constexpr uint32_t kSessionTimerLeadMs = 100;
inline constexpr uint32_t kMillisecondsPerSecond = 1000;

// The interval of the session timer for a time-out in seconds: seconds × 1000 − 100 ms,
// scaled. 0 for a time-out of 0 or less, which arms nothing.
uint32_t SessionTimerIntervalMs(int32_t timeoutSeconds);

// `milliseconds` multiplied by the test scale (1 unless a test changed it).
using timing_scale::Scaled;

}  // namespace remote_display::timings
