#pragma once
// CV7SecureSocket: the TLS layer between the socket base and CTcpSocket. In plain mode
// (Mode 0, and SecureMode 0 in the base, the only setting this system uses) it adds
// nothing: Send is the base's send, received bytes pass untouched, and there is no TLS
// state to drop.
//
// With SecureMode 1 the secure channel's record layer works at five places: the record
// send (Send in modes 1 and 2), the record receive (DecryptReceived), the server
// handshake on an accepted connection (OnAccept), the client handshake after a connect
// (OnConnect) and the dropping of the TLS state (OnClose and the destructor).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "peer_transport/ce_secure_socket.h"

namespace sc {
class TlsClient;
class CV7TLSServCleComm;
}  // namespace sc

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

  // True while a TLS object of the current mode exists (tests and diagnostics).
  bool HasTlsObject();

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
  class PlainChannel;
  int32_t SendRecord(int32_t mode, const uint8_t* data, int32_t length);
  void DropTlsState();

  // Client and Server are used by the owner's sending threads, the reader thread and
  // the closing path. Each user takes a reference under the lock and works without it,
  // so a close never deletes an object that a send or a decryption still uses, and a
  // blocked send never holds up the reader.
  std::mutex tlsLock_;
  std::shared_ptr<sc::TlsClient> Client;
  std::shared_ptr<sc::CV7TLSServCleComm> Server;
};

}  // namespace peer_transport
