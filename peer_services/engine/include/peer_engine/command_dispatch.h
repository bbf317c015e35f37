#pragma once
// What each received TCP command does, before the connection's state machine sees it:
// most commands become one connection event; the end of arbitration goes straight to
// the main state machine; a peer list is merged first; notifications are queued.

#include <cstdint>
#include <optional>
#include <span>

#include "peer_engine/protocol_ids.h"

namespace peer_engine {

class CommandSink {
 public:
  virtual ~CommandSink() = default;
  // `message` is the whole message; the handler of RECV_DETAILS reads the record in it.
  virtual void OnConnectionEvent(ConnEvent event, std::span<const uint8_t> message) = 0;
  virtual void OnEndArbitration() = 0;
  // Merges the records of a peer list message; RECV_PEER_LIST is raised after it.
  virtual void OnPeerList(std::span<const uint8_t> message) = 0;
  virtual void OnExtNotification(uint8_t module, std::span<const uint8_t> data) = 0;
};

// The connection event a command is received as, if it is received as one.
std::optional<ConnEvent> ReceiveEventFor(int8_t command);

inline constexpr uint8_t kExtModuleCount = 2;

// `message` is one framed message whose command is below MAX_P2P_CMDS. A command below
// 1, a discovery over TCP, and a notification for a module other than 0 and 1 (or too
// short to name one) are ignored.
void DispatchCommand(std::span<const uint8_t> message, CommandSink& sink);

}  // namespace peer_engine
