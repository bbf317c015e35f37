#pragma once
// SocketListener: the engine's TCP listener on a CTcpSocket, with the accept hand-off.
//
// The engine keeps plain pointers to the listener's events in its wait set. The socket
// drops its own handles when its acceptor fails, so this class keeps a handle of each
// event for as long as it lives; that also keeps the port-named events in existence,
// so a listener made again on the same port gets the very objects already in the wait
// set.

#include <cstdint>
#include <memory>

#include "peer_engine/transport.h"
#include "peer_transport/tcp_socket.h"

namespace peer_socket_binding {

class SocketListener : public peer_engine::StreamListener {
 public:
  SocketListener();
  ~SocketListener() override;

  bool Listen(uint16_t port, platform::EventHandle failEvent) override;
  void CloseAndNotify() override;
  void StartAcceptor() override;
  platform::Event* AcceptEvent() override { return acceptEvent_.get(); }
  platform::Event* CloseEvent() override { return closeEvent_.get(); }
  platform::Event* AcceptedEvent() override { return acceptedEvent_.get(); }
  platform::Event* BackoffEvent() override { return backoffEvent_.get(); }
  bool PendingPeerAddress(uint32_t* address) override;
  void RefusePending() override;
  std::unique_ptr<peer_engine::PeerStream> AdoptPending(platform::EventHandle closeEvent) override;
  uint32_t PendingHandleValue() override;

  // The port it listens on (the one the system chose when asked for port 0), or 0.
  uint16_t LocalPort() const;
  peer_transport::CTcpSocket& Socket() { return socket_; }

 private:
  peer_transport::CTcpSocket socket_;
  platform::EventHandle acceptEvent_;
  platform::EventHandle acceptedEvent_;
  platform::EventHandle closeEvent_;
  platform::EventHandle backoffEvent_;
  platform::EventHandle failEvent_;
};

}  // namespace peer_socket_binding
