/*
 * Gives the engine socket-backed implementations of its own interfaces, each a new object that the
 * caller owns. Connect returns a stream only once its connection is up, and null on failure. The
 * methods here share no state, so one connection's failure leaves the others alone.
 */
#include "peer_socket_binding/socket_transport.h"

#include <string>

#include "peer_socket_binding/socket_broadcast_port.h"
#include "peer_socket_binding/socket_listener.h"
#include "peer_socket_binding/socket_stream.h"
#include "peer_transport/tcp_socket.h"
#include "platform/socket.h"

namespace peer_socket_binding {

std::unique_ptr<peer_engine::BroadcastPort> SocketTransport::CreateBroadcastPort() {
  return std::make_unique<SocketBroadcastPort>();
}

std::unique_ptr<peer_engine::StreamListener> SocketTransport::CreateListener() {
  return std::make_unique<SocketListener>();
}

std::unique_ptr<peer_engine::PeerStream> SocketTransport::Connect(uint32_t address, uint16_t port,
                                                                  platform::EventHandle closeEvent,
                                                                  uint32_t timeoutMs) {
  auto socket = std::make_unique<peer_transport::CTcpSocket>();
  if (!socket->Create()) return nullptr;
  // Set before Connect, which waits by it; 0 means no limit.
  socket->ConnectTimeoutMs = timeoutMs;
  // The reader starts inside Connect, and a peer that closes at once must already find
  // the engine's close event there.
  socket->SetCloseEvent(std::move(closeEvent));
  const std::string dotted = platform::net::FormatAddress(address);
  // Connect takes UTF-16 host text; digits and dots are ASCII, so widening each char is enough.
  const std::u16string host(dotted.begin(), dotted.end());
  // Returning here destroys the socket, which closes its handle; its LastError goes with it.
  if (!socket->Connect(host, port)) return nullptr;
  return std::make_unique<SocketStream>(std::move(socket));
}

int SocketTransport::StartSockets() { return platform::net::StartSockets(); }

void SocketTransport::StopSockets() { platform::net::StopSockets(); }

std::shared_ptr<peer_engine::PeerTransport> MakeSocketTransport() { return std::make_shared<SocketTransport>(); }

}  // namespace peer_socket_binding
