/*
 * Sorts one framed broadcast packet into the kind the engine acts on, and compares sender
 * addresses by subnet. The tests run in a fixed order and the first match decides, so the packet
 * is decoded as a discovery only once its command and sender have passed. No state is kept.
 */
#include "peer_engine/broadcast_parse.h"

#include <array>
#include <bit>

#include "peer_engine/envelope.h"
#include "peer_engine/protocol_ids.h"

namespace peer_engine {

BroadcastKind ClassifyBroadcast(std::span<const uint8_t> packet, uint32_t sender,
                                uint32_t ownAddress) {
  const int8_t command = CommandOf(packet);
  if (command >= MAX_P2P_CMDS) return BroadcastKind::kCommandTooHigh;
  if (sender == ownAddress) return BroadcastKind::kFromSelf;
  if (command != P2P_CMD_DISCOVER) return BroadcastKind::kNotDiscover;
  const auto discovery = DecodeDiscovery(packet);
  if (!discovery.has_value()) return BroadcastKind::kUnknownRole;
  switch (discovery->role) {
    case DISC_PEER:
      return BroadcastKind::kPeerDiscovery;
    case DISC_ARB:
      return BroadcastKind::kArbDiscovery;
    default:
      return BroadcastKind::kUnknownRole;
  }
}

// The prefix is a fixed 24 bits, whatever mask the interface has: addresses that differ in the
// last octet alone match.
bool SameSubnet(uint32_t a, uint32_t b) {
  // Network order: the octets lie in memory in dotted order whatever the host's order.
  const auto octetsA = std::bit_cast<std::array<uint8_t, 4>>(a);
  const auto octetsB = std::bit_cast<std::array<uint8_t, 4>>(b);
  return octetsA[0] == octetsB[0] && octetsA[1] == octetsB[1] && octetsA[2] == octetsB[2];
}

}  // namespace peer_engine
