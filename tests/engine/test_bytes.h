/*
 * Gives tests their bytes as owned vectors, built from the engine's own encoders, so a change of
 * wire format reaches these scripts too.
 */
#pragma once
// Byte scripts for the protocol tests.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "peer_engine/envelope.h"

namespace peer_engine::test {

using Bytes = std::vector<uint8_t>;

// Parts follow each other in list order with nothing between them; an empty part adds no bytes.
inline Bytes Join(std::initializer_list<std::span<const uint8_t>> parts) {
  Bytes out;
  for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes Short(Command command) {
  auto message = EncodeShortCommand(command);
  return Bytes(message.begin(), message.end());
}

inline Bytes Discovery(DiscoveryRole role) {
  auto packet = EncodeDiscovery(role);
  return Bytes(packet.begin(), packet.end());
}

// A framed message with an arbitrary payload.
inline Bytes Message(std::initializer_list<uint8_t> payload) {
  return EncodeMessage(Bytes(payload));
}

}  // namespace peer_engine::test
