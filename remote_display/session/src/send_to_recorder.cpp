/*
 * Picks the secure channel or the plain stream for one message. Both pointers are copied under
 * connectionLock and used after it is released, so a slow send doesn't hold up CloseConnection,
 * and the objects outlive a close during the send.
 */
#include "send_to_recorder.h"

#include "platform/time.h"
#include "platform/trace.h"
#include "remote_display/session/timings.h"

namespace remote_display {

void SendToRecorder(SessionState& state, std::span<const uint8_t> message, Pacing pacing) {
  std::shared_ptr<sc::ByteChannel> stream;
  std::shared_ptr<SecureChannel> secure;
  {
    std::lock_guard<std::mutex> lock(state.connectionLock);
    stream = state.connection;
    secure = state.secureChannel;
  }
  if (!stream || !stream->IsOpen()) return;
  if (secure) {
    int result = secure->SendEncrypted(*stream, message);
    if (result != 0) RL_TRACE(platform::TraceChannel::kVistorel, "encrypted send failed: %d", result);
    // The pause follows a failed send too.
    if (pacing == Pacing::kPauseInSecureMode) platform::Sleep(timings::Scaled(timings::kSecurePacingMs));
    return;
  }
  if (stream->Send(message.data(), message.size()) < 0)
    RL_TRACE(platform::TraceChannel::kVistorel, "send failed");
}

}  // namespace remote_display
