#pragma once
// Every pause and time-out of the secure channel. Tests shorten them through the
// test-only scale; the product never changes it.

#include <cstdint>

namespace sc::timings {

inline constexpr uint32_t kHandshakeReadPauseMs = 700;     // after (client) or before (server) each handshake read
inline constexpr int kHandshakeReadAttempts = 25;          // client handshake reads of the peer services build
inline constexpr uint32_t kSplitSendPauseMs = 50;          // after each record of a split send
inline constexpr uint32_t kServerSocketTimeoutSeconds = 60;  // per server handshake receive and send
inline constexpr uint32_t kServerInitialTimeoutSeconds = 1;  // until the accept path sets the real one

// Percent applied to every value above (100 by default). Tests only.
void SetScalePercentForTesting(uint32_t percent);
uint32_t ScalePercent();
// A duration in milliseconds after scaling.
uint32_t ScaledMs(uint32_t milliseconds);

}  // namespace sc::timings
