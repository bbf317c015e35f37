#pragma once
// SocketStream: one peer connection of the engine on a CTcpSocket, either opened by
// SocketTransport::Connect or adopted from the listener's hand-off.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "peer_engine/transport.h"
#include "peer_transport/tcp_socket.h"

namespace peer_socket_binding {

class SocketStream : public peer_engine::PeerStream {
 public:
  explicit SocketStream(std::unique_ptr<peer_transport::CTcpSocket> socket);
  ~SocketStream() override;

  int Send(std::span<const uint8_t> bytes) override;
  void CloseAndNotify() override;
  bool IsConnected() const override;
  bool IsClosed() const override;
  uint32_t PeerAddress() const override;
  uint32_t QueuedBytes() const override;
  std::size_t TakeQueued(std::span<uint8_t> out) override;
  void SetDataEvent(platform::EventHandle event) override;
  void StartReader() override;

  // The socket underneath, for diagnostics and tests.
  peer_transport::CTcpSocket& Socket() { return *socket_; }

 private:
  std::unique_ptr<peer_transport::CTcpSocket> socket_;
};

}  // namespace peer_socket_binding
