#pragma once
// The envelope around every engine message, broadcast or TCP:
//   u16 magic 0x1329, u16 total length, u32 marker 0xDEADABCD, payload, trailer 0x13
// all little-endian. The payload's first byte is the command. The discovery packet is
// the one broadcast message: 13 bytes with the sender's role.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "peer_engine/protocol_ids.h"

namespace peer_engine {

inline constexpr uint16_t kEnvelopeMagic = 0x1329;
inline constexpr uint32_t kEnvelopeMarker = 0xDEADABCDu;
inline constexpr uint8_t kEnvelopeTrailer = 0x13;
inline constexpr std::size_t kEnvelopeOverhead = 9;  // 8 header bytes and the trailer
inline constexpr std::size_t kEnvelopeHeaderSize = 8;
inline constexpr std::size_t kLengthFieldEnd = 4;    // magic and length
inline constexpr std::size_t kCommandOffset = 8;
inline constexpr std::size_t kMaxMessageLength = 0xFFFF;
inline constexpr std::size_t kMaxPayloadLength = kMaxMessageLength - kEnvelopeOverhead;
inline constexpr std::size_t kDiscoveryPacketSize = 13;
inline constexpr std::size_t kShortCommandSize = 13;  // envelope, command, three zero bytes

// Wraps a payload (command byte first). Empty when the payload is empty or the message
// would not fit the 16-bit length field.
std::vector<uint8_t> EncodeMessage(std::span<const uint8_t> payload);

// The 13-byte form of a command whose payload is the command and three zero bytes.
std::array<uint8_t, kShortCommandSize> EncodeShortCommand(Command command);

std::array<uint8_t, kDiscoveryPacketSize> EncodeDiscovery(DiscoveryRole role);

// The role a sender announces for its main state: arbitrator from STATE_ARBITRATOR up.
DiscoveryRole RoleForState(int32_t mainState);

// What the first four bytes say. Absent when fewer than four bytes are there.
struct EnvelopeStart {
  uint16_t magic = 0;
  uint16_t length = 0;
};
std::optional<EnvelopeStart> PeekEnvelope(std::span<const uint8_t> bytes);

// True when `message` (exactly one message, its declared length) has a sane length and
// ends in the trailer: the checks both the broadcast scan and the TCP framing make.
bool HasValidFrame(std::span<const uint8_t> message);

// The signed command byte of a framed message (at least 9 bytes).
int8_t CommandOf(std::span<const uint8_t> message);

// A parsed discovery packet.
struct Discovery {
  int8_t command = 0;
  uint8_t role = 0;
};
// Reads command and role from one framed broadcast message; absent when it is shorter
// than the command and role bytes.
std::optional<Discovery> DecodeDiscovery(std::span<const uint8_t> message);

}  // namespace peer_engine
