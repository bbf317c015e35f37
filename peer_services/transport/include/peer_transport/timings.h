#pragma once
// Every wait and pause of the socket classes, in one place. Tests may shorten them with
// testing::SetTimeScale; the libraries never call it.

#include <cstdint>

namespace peer_transport {

// Destruction waits for the reader this many times this long, then lets it go.
inline constexpr uint32_t kReaderStopWaitMs = 2000;
inline constexpr uint32_t kReaderStopWaits = 6;
// The same for the acceptor.
inline constexpr uint32_t kAcceptorStopWaitMs = 1000;
inline constexpr uint32_t kAcceptorStopWaits = 6;
// The accept hand-off: how long the acceptor waits for the engine's answer, how often
// it offers one connection again after a back-off, and the pause before each offer.
inline constexpr uint32_t kHandOffWaitMs = 3000;
inline constexpr uint32_t kHandOffAttempts = 10;
inline constexpr uint32_t kBackoffPauseMs = 100;
// Between answering the hand-off and letting the adopted connection's reader run.
inline constexpr uint32_t kAdoptPauseMs = 10;

// A wait or pause of `ms` as the current time scale makes it.
uint32_t Scaled(uint32_t ms);

namespace testing {
// Multiplies every wait above by numerator / denominator (at least 1 ms each).
// For tests only; 1/1 restores the real timings.
void SetTimeScale(uint32_t numerator, uint32_t denominator);
}  // namespace testing

}  // namespace peer_transport
