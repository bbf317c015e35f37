// The product's binding of the engine to the socket classes: an engine that is given
// no transport runs on the real sockets, through the socket binding library (which has
// its own tests on loopback and in network namespaces).

#include "peer_engine/transport.h"
#include "peer_socket_binding/socket_transport.h"

namespace peer_engine {

std::shared_ptr<PeerTransport> MakeDefaultTransport() { return peer_socket_binding::MakeSocketTransport(); }

}  // namespace peer_engine
