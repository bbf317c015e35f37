// The product's binding of the engine to the socket classes.
//
// The socket classes of the transport module are not part of this build yet; until
// they are, an engine without an explicit transport cannot start and StartEngine
// reports that the sockets library did not start (result 1).

#include "peer_engine/transport.h"

namespace peer_engine {

std::shared_ptr<PeerTransport> MakeDefaultTransport() { return nullptr; }

}  // namespace peer_engine
