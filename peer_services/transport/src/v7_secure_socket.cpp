#include "peer_transport/v7_secure_socket.h"

#include "platform/trace.h"

namespace peer_transport {

using platform::TraceChannel;

CV7SecureSocket::CV7SecureSocket() = default;

CV7SecureSocket::~CV7SecureSocket() {
  StopWorkers();
  DropTlsState();
}

int32_t CV7SecureSocket::Send(const void* data, int32_t length) {
  const int32_t mode = Mode;
  if (mode != kModePlain && mode != kModeClient && mode != kModeServer) return 0;
  // Modes 1 and 2 send TLS records through PlainSend once the record layer gives them
  // a TLS object; without one they send in plain, as mode 0 does.
  return PlainSend(data, length);
}

bool CV7SecureSocket::DecryptReceived(std::span<uint8_t>, uint32_t*, std::unique_ptr<uint8_t[]>*,
                                      uint32_t*, uint32_t*) {
  // Plain mode, or no TLS object: the bytes are delivered as they came. The record
  // layer decrypts here otherwise.
  return true;
}

bool CV7SecureSocket::OnAccept(SocketHandle) {
  // TLS server handshake: not available in this build, so the connection is refused.
  RL_TRACE(TraceChannel::kQuorell, "TLS server handshake asked for, but no TLS layer is attached");
  return false;
}

bool CV7SecureSocket::OnConnect(std::u16string_view) {
  // TLS client handshake: not available in this build, so the connection is refused.
  Mode = kModeClient;
  RL_TRACE(TraceChannel::kQuorell, "TLS client handshake asked for, but no TLS layer is attached");
  return false;
}

void CV7SecureSocket::OnClose(int32_t) { DropTlsState(); }

void CV7SecureSocket::DropTlsState() { Mode = kModePlain; }

}  // namespace peer_transport
