#pragma once
// CV7SecureSocket: the TLS layer between the socket base and CTcpSocket. In plain mode
// (Mode 0, and SecureMode 0 in the base, the only setting this system uses) it adds
// nothing: Send is the base's send, received bytes pass untouched, and there is no TLS
// state to drop.
//
// The TLS record layer attaches at the five places marked below: the record send
// (Send in modes 1 and 2), the record receive (DecryptReceived), the server handshake
// on an accepted connection (OnAccept), the client handshake after a connect
// (OnConnect) and the dropping of the TLS state (OnClose and the destructor). Until it
// is attached, a handshake that is asked for fails cleanly and the connection is
// refused; it never silently runs in plain when TLS was switched on.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "peer_transport/ce_secure_socket.h"

namespace peer_transport {

class CV7SecureSocket : public CCESecureSocket {
 public:
  // Mode: no TLS, client side, server side.
  static constexpr int32_t kModePlain = 0;
  static constexpr int32_t kModeClient = 1;
  static constexpr int32_t kModeServer = 2;

  CV7SecureSocket();
  ~CV7SecureSocket() override;

  // Plain mode, or a mode without its TLS object: the base's send. Another mode value
  // sends nothing and returns 0.
  int32_t Send(const void* data, int32_t length) override;

  std::atomic<int32_t> Mode{kModePlain};

 protected:
  // The record layer's receive; in plain mode: true, bytes untouched.
  bool DecryptReceived(std::span<uint8_t> block, uint32_t* length,
                       std::unique_ptr<uint8_t[]>* second, uint32_t* secondLength,
                       uint32_t* releaseMode) override;
  // The TLS server handshake on an accepted connection.
  bool OnAccept(SocketHandle client) override;
  // The TLS client handshake on a connected socket, with `host` as the server name.
  bool OnConnect(std::u16string_view host) override;
  // Drops the TLS state; Mode returns to 0.
  void OnClose(int32_t code) override;

  // The base's send, for the record layer's output.
  int32_t PlainSend(const void* data, int32_t length) { return CCESecureSocket::Send(data, length); }

 private:
  void DropTlsState();
};

}  // namespace peer_transport
