/*
 * Runs a listening socket and passes on accepted connections through one slot, AcceptedHandle. The
 * engine can look at the waiting connection, then take it out by refusing it or by adopting it as
 * a stream. Both empty the slot with an exchange, so a handle has one taker.
 */
#include "peer_socket_binding/socket_listener.h"

#include "peer_socket_binding/socket_stream.h"
#include "platform/socket.h"

namespace peer_socket_binding {

namespace net = platform::net;

SocketListener::SocketListener() = default;

SocketListener::~SocketListener() = default;

bool SocketListener::Listen(uint16_t port, platform::EventHandle failEvent) {
  // A failure returns before the members are assigned, so event handles from an earlier Listen
  // stay in place.
  if (!socket_.Create() || !socket_.Listen(port)) return false;
  failEvent_ = std::move(failEvent);
  socket_.SetFailEvent(failEvent_);
  acceptEvent_ = socket_.AcceptEvent();
  acceptedEvent_ = socket_.AcceptedEvent();
  closeEvent_ = socket_.CloseEvent();
  backoffEvent_ = socket_.BackoffEvent();
  return true;
}

void SocketListener::CloseAndNotify() { socket_.CloseAndNotify(); }

void SocketListener::StartAcceptor() { socket_.ResumeAcceptor(); }

bool SocketListener::PendingPeerAddress(uint32_t* address) {
  // The handle is only read and stays in the slot, even when the peer lookup fails, so it still
  // has to be refused or adopted.
  const net::SocketHandle handle = socket_.AcceptedHandle;
  if (handle == net::kInvalidSocket) return false;
  net::SocketAddressV4 peer{};
  if (net::GetPeerName(handle, &peer) != 0) return false;
  *address = peer.address;
  return true;
}

void SocketListener::RefusePending() {
  // Taken out first, so that the handle is closed once even when the engine refuses a
  // connection that AdoptPending has already given up.
  const net::SocketHandle handle = socket_.AcceptedHandle.exchange(net::kInvalidSocket);
  if (handle == net::kInvalidSocket) return;
  net::Shutdown(handle, net::ShutdownHow::kBoth);
  net::CloseSocket(handle);
}

// Null covers both an empty slot and a failed adoption; after a failure the handle is gone and
// cannot be tried again.
std::unique_ptr<peer_engine::PeerStream> SocketListener::AdoptPending(platform::EventHandle closeEvent) {
  const net::SocketHandle handle = socket_.AcceptedHandle.exchange(net::kInvalidSocket);
  if (handle == net::kInvalidSocket) return nullptr;
  auto connection = std::make_unique<peer_transport::CTcpSocket>();
  // A failed adoption has shut the handle down and closed it already.
  if (!connection->Adopt(handle, std::move(closeEvent))) return nullptr;
  return std::make_unique<SocketStream>(std::move(connection));
}

uint32_t SocketListener::PendingHandleValue() { return socket_.AcceptedHandle; }

uint16_t SocketListener::LocalPort() const {
  const net::SocketHandle handle = socket_.Handle;
  net::SocketAddressV4 local{};
  // 0 stands for a socket without a handle as well as for a failed lookup.
  if (handle == net::kInvalidSocket || net::GetSockName(handle, &local) != 0) return 0;
  return net::NetworkToHost16(local.port);
}

}  // namespace peer_socket_binding
