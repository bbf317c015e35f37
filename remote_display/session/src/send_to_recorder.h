#pragma once
// The one way messages leave for the recorder.

#include <cstdint>
#include <span>

#include "remote_display/session/session_state.h"

namespace remote_display {

// Whether a message is followed by the pause that secure mode asks for (after a control
// request, a key release or a left-button release). Plain mode never pauses.
enum class Pacing { kNone, kPauseInSecureMode };

// Sends one whole message on the current connection: as one TLS record in secure mode,
// as raw bytes otherwise. Without an open connection the message is lost; a failed send
// is not reported and changes no state. Dialog's thread.
void SendToRecorder(SessionState& state, std::span<const uint8_t> message, Pacing pacing);

}  // namespace remote_display
