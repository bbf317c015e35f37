#pragma once
// Every time bound of the remote display session in one place. The product always runs
// with these values; tests may scale the ones that would make them slow (the session
// time-out, the reconnect delay, the pacing pause, the greeting's bound) through the one
// timing scale.

#include <cstdint>

#include "timing_scale.h"

namespace remote_display::timings {

// How long the stop sequence waits for the worker to end.
inline constexpr uint32_t kStopWaitMs = 5000;
// Pause between a failed secure attempt and the plain reconnect.
inline constexpr uint32_t kPlainReconnectDelayMs = 400;
// Pause after a control request, a key release or a button release in secure mode.
inline constexpr uint32_t kSecurePacingMs = 100;
// How long a recorder that accepted the connection may take to send its whole greeting;
// one that stays silent longer is given up, since nothing else would ever end the wait.
// The frame stream that follows has no such bound: a quiet screen sends nothing.
inline constexpr uint32_t kGreetingTimeoutMs = 30000;
// How often a worker that waits for the frame lock (held by a print job) tries it again;
// a stop ends the wait at once.
inline constexpr uint32_t kFrameLockPollMs = 50;
// The session timer fires this much before the recorder's time-out runs out.
inline constexpr uint32_t kSessionTimerLeadMs = 100;
inline constexpr uint32_t kMillisecondsPerSecond = 1000;

// The interval of the session timer for a time-out in seconds: seconds × 1000 − 100 ms,
// scaled. 0 for a time-out of 0 or less, which arms nothing.
uint32_t SessionTimerIntervalMs(int32_t timeoutSeconds);

// `milliseconds` multiplied by the test scale (1 unless a test changed it).
using timing_scale::Scaled;

}  // namespace remote_display::timings
