#pragma once
// The session worker: connects, reads the greeting and runs the frame loop.

#include <cstdint>
#include <memory>

#include "remote_display/session/session_state.h"

namespace remote_display {

// The worker thread's body. Runs until the connection ends, the greeting turns the
// viewer away or the stop sequence clears `running`; everything it shows goes through
// state->events. The result is not used.
uint32_t RunSession(std::shared_ptr<SessionState> state);

}  // namespace remote_display
