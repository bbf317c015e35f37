#pragma once
// Every pause and time-out of the secure channel. Tests shorten them through the
// test-only timing scale; the product never changes it.

#include <cstdint>

#include "timing_scale.h"

namespace sc::timings {

inline constexpr uint32_t kHandshakeReadPauseMs = 700;     // after (client) or before (server) each handshake read
inline constexpr int kHandshakeReadAttempts = 25;          // client handshake reads of the peer services build
inline constexpr uint32_t kSplitSendPauseMs = 50;          // after each record of a split send
inline constexpr uint32_t kServerSocketTimeoutSeconds = 60;  // per server handshake receive and send
inline constexpr uint32_t kServerInitialTimeoutSeconds = 1;  // until the accept path sets the real one

// A duration in milliseconds after scaling.
using timing_scale::Scaled;

}  // namespace sc::timings
