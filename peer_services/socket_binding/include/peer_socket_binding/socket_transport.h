#pragma once
// SocketTransport: the engine's transport on the socket classes, the one the product
// runs on. MakeSocketTransport is what the engine uses when it is given no transport.

#include <cstdint>
#include <memory>

#include "peer_engine/transport.h"

namespace peer_socket_binding {

class SocketTransport : public peer_engine::PeerTransport {
 public:
  std::unique_ptr<peer_engine::BroadcastPort> CreateBroadcastPort() override;
  std::unique_ptr<peer_engine::StreamListener> CreateListener() override;
  std::unique_ptr<peer_engine::PeerStream> Connect(uint32_t address, uint16_t port, platform::EventHandle closeEvent,
                                                   uint32_t timeoutMs) override;
  int StartSockets() override;
  void StopSockets() override;
};

std::shared_ptr<peer_engine::PeerTransport> MakeSocketTransport();

}  // namespace peer_socket_binding
