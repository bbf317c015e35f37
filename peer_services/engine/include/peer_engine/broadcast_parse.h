#pragma once
// What one complete broadcast packet means to the engine, decided from its bytes, its
// sender and the engine's own address alone. The engine acts on the verdict.

#include <cstdint>
#include <span>

namespace peer_engine {

enum class BroadcastKind {
  kCommandTooHigh,  // command byte MAX_P2P_CMDS or more
  kFromSelf,        // our own broadcast, heard back
  kNotDiscover,     // any command but P2P_CMD_DISCOVER (negative ones included)
  kPeerDiscovery,   // DISC_PEER
  kArbDiscovery,    // DISC_ARB
  kUnknownRole,     // a discovery with another role byte, or none
};

// `packet` is one framed message (HasValidFrame holds).
BroadcastKind ClassifyBroadcast(std::span<const uint8_t> packet, uint32_t sender,
                                uint32_t ownAddress);

// True when the first three octets of two network-order addresses agree: the subnet
// filter applied to datagrams and accepted connections once a local address was asked for.
bool SameSubnet(uint32_t a, uint32_t b);

}  // namespace peer_engine
