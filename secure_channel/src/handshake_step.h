#pragma once
// What the client's and the server's handshake loops share: when to go on, and the
// buffers of one step: the bytes received so far as the input token (its second buffer
// comes back holding the bytes behind the records the step took) and the output token the
// step makes, sent when it is due.

#include <cstddef>
#include <cstdint>

#include "secure_channel/sspi.h"

namespace sc {

// The statuses on which a handshake loop takes another step.
inline bool KeepsLoopGoing(SECURITY_STATUS status) {
  return status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE ||
         status == SEC_I_INCOMPLETE_CREDENTIALS;
}

// Hands a step's token to `send` when it is due and frees it either way. False when it
// was due and `send` did not take it (-1 or 0 bytes sent).
template <typename Send>
bool DeliverToken(SecurityFunctionTable* table, SecBuffer& token, bool due, Send send) {
  if (token.pvBuffer == nullptr) return true;
  bool taken = true;
  if (due && token.cbBuffer > 0) {
    int sent = send(static_cast<const uint8_t*>(token.pvBuffer), std::size_t{token.cbBuffer});
    taken = sent != -1 && sent != 0;
  }
  table->FreeContextBuffer(token.pvBuffer);
  token.pvBuffer = nullptr;
  return taken;
}

// What one step of a handshake loop did.
struct HandshakeStepResult {
  SECURITY_STATUS status = SEC_E_INTERNAL_ERROR;
  std::size_t extra = 0;  // the bytes behind the records the step took
  bool tokenSent = true;  // false when a token was due and the socket did not take it
};

struct HandshakeStepBuffers {
  HandshakeStepBuffers(uint8_t* bytes, std::size_t count)
      : in{SecBuffer{static_cast<uint32_t>(count), SECBUFFER_TOKEN, bytes}, SecBuffer{0, SECBUFFER_EMPTY, nullptr}} {}
  HandshakeStepBuffers(const HandshakeStepBuffers&) = delete;
  HandshakeStepBuffers& operator=(const HandshakeStepBuffers&) = delete;

  // The token goes out while the handshake makes progress, and the alert of a failed step
  // when the package says it made one (`extendedErrorFlag` in the returned attributes).
  bool TokenDue(SECURITY_STATUS status, uint32_t extendedErrorFlag) const {
    return status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
           (Failed(status) && (attributes & extendedErrorFlag) != 0);
  }
  // The bytes behind the records the step took.
  std::size_t extra() const { return in[1].BufferType == SECBUFFER_EXTRA ? in[1].cbBuffer : 0; }

  SecBuffer in[2];
  SecBufferDesc input{SECBUFFER_VERSION, 2, in};
  SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc output{SECBUFFER_VERSION, 1, &token};
  uint32_t attributes = 0;
};

}  // namespace sc
