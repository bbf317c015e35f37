#pragma once
// The engine's record of one TCP connection to a peer, and the small records that the
// arbitration and the notification queues keep.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "peer_engine/protocol_ids.h"
#include "peer_engine/tcp_framing.h"
#include "peer_engine/transport.h"
#include "platform/sync.h"

namespace peer_engine {

struct SocketItem {
  std::unique_ptr<PeerStream> peerSocket;
  uint64_t serial = 0;                  // this engine's number for the connection, never reused
  uint32_t address = 0;                 // the peer's IPv4 address, network byte order
  platform::EventHandle receiveEvent;   // "TCP-Recv-%lu-%u", auto-reset
  ReassemblyBuffer reassembly;          // buffer, bufferLength and partial
  bool needsRegistration = false;       // receiveEvent still has to join the wait set
  std::atomic<int32_t> state{CONN_INIT};
  // Accepted connections hold one of the few slots, so they must use it: the first
  // message within a bound of acceptance, and every message they begin within a bound
  // of its start. Network thread only.
  bool inbound = false;
  uint64_t acceptedAt = 0;         // tick count
  bool completedMessage = false;   // a whole message arrived
  uint64_t partialSince = 0;       // tick count at which the unfinished message began; 0: none
  // Any connection, either way: when bytes last arrived (or it was made). One on which
  // nothing arrives for long is an exchange that both ends have left open.
  uint64_t lastReceivedAt = 0;
};

struct ArbitrationEntry {
  // The serial of the connection the entry was made on. The entry may outlive it, and
  // a later connection may take its place in memory; the serial stays its own.
  uint64_t connection = 0;
  uint32_t address = 0;
  uint32_t settled = 0;
  uint32_t listRequested = 0;
};

// Notifications kept per module queue at most.
inline constexpr uint32_t kMaxQueuedNotifications = 64;

struct ExtModuleNotification {
  uint32_t source = 0;
  std::vector<uint8_t> data;
  uint32_t length = 0;
};

}  // namespace peer_engine
