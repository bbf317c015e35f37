/*
 * Turns one framed message into calls on a sink. Most commands become connection events; ending
 * arbitration and module notifications have calls of their own instead, and a peer list gets both.
 * A command without a mapping is dropped silently.
 */
#include "peer_engine/command_dispatch.h"

#include "peer_engine/envelope.h"

namespace peer_engine {

std::optional<ConnEvent> ReceiveEventFor(int8_t command) {
  switch (command) {
    case P2P_CMD_IM_ARB: return RECV_IM_ARB;
    case P2P_CMD_YOURE_ARB: return CN_EV_RECV_YOURE_ARB;
    case P2P_CMD_ARB_CONFER: return RECV_ARB_CONFER;
    case P2P_CMD_REQ_DETAILS: return RECV_REQ_DETAILS;
    case P2P_CMD_DETAILS: return RECV_DETAILS;
    case P2P_CMD_DETAILS_OK: return RECV_DETAILS_OK;
    case P2P_CMD_DETAILS_NOTOK: return RECV_DETAILS_NOTOK;
    case P2P_CMD_REQ_PEER_LIST: return RECV_REQ_PEER_LIST;
    case P2P_CMD_PEER_LIST: return RECV_PEER_LIST;
    case P2P_CMD_ARB_END: return RECV_ARB_END;
    default: return std::nullopt;
  }
}

void DispatchCommand(std::span<const uint8_t> message, CommandSink& sink) {
  const int8_t command = CommandOf(message);
  switch (command) {
    case P2P_CMD_END_ARBITRATION:
      sink.OnEndArbitration();
      return;
    case P2P_CMD_PEER_LIST:
      // The list goes first: the engine judges by the connection's state whether to merge it, and
      // the event that follows may change that state or close the connection.
      sink.OnPeerList(message);
      sink.OnConnectionEvent(RECV_PEER_LIST, message);
      return;
    case P2P_CMD_EXT_NOTIFY: {
      // Module index at offset 9, data from offset 10 up to the trailer.
      constexpr std::size_t kIndexOffset = kCommandOffset + 1;
      // At least 11 bytes are needed, for the index at 9 and the trailer. At 11 the data is empty;
      // below that, the unsigned subtraction would wrap.
      if (message.size() < kIndexOffset + 2) return;
      const uint8_t module = message[kIndexOffset];
      if (module >= kExtModuleCount) return;
      sink.OnExtNotification(module,
                             message.subspan(kIndexOffset + 1, message.size() - kIndexOffset - 2));
      return;
    }
    default:
      break;
  }
  if (const auto event = ReceiveEventFor(command)) sink.OnConnectionEvent(*event, message);
}

}  // namespace peer_engine
