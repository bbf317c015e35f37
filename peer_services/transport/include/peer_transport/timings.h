#pragma once
// Every wait and pause of the socket classes, in one place. Tests may shorten them
// through the one timing scale; the libraries never change it.

#include <cstdint>

#include "timing_scale.h"

namespace peer_transport {

inline constexpr uint32_t kReaderStopWaitMs = 2000;     // destruction waits for the reader this long,
inline constexpr uint32_t kReaderStopWaits = 6;         // this many times, then lets it go
inline constexpr uint32_t kAcceptorStopWaitMs = 1000;   // the same for the acceptor
inline constexpr uint32_t kAcceptorStopWaits = 6;
inline constexpr uint32_t kHandOffWaitMs = 3000;        // accept hand-off: the wait for the answer,
inline constexpr uint32_t kHandOffAttempts = 10;        // the offers of one connection at most,
inline constexpr uint32_t kBackoffPauseMs = 100;        // the pause before an offer after a back-off
inline constexpr uint32_t kAdoptPauseMs = 10;           // from the answer to the adopted reader's run
inline constexpr uint32_t kPeerSendTimeoutMs = 5000;    // a peer connection's send that can hand over nothing this long fails
inline constexpr uint32_t kFullQueueRecheckMs = 100;    // a stream reader with a full queue looks again

// A wait or pause as the current time scale makes it.
using timing_scale::Scaled;

}  // namespace peer_transport
