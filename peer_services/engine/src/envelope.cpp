/*
 * Builds and reads the frame around each message: magic, total length and marker in little-endian
 * order, then the payload or command, then one trailer byte. The encoders share WriteHeader; on
 * the way in, PeekEnvelope reads the length, HasValidFrame tests size and trailer, and only then
 * can CommandOf or DecodeDiscovery index into the bytes.
 */
#include "peer_engine/envelope.h"

#include "byte_order.h"

namespace peer_engine {

using byte_order::ReadLe16;
using byte_order::WriteLe16;
using byte_order::WriteLe32;

namespace {

// totalLength counts the whole frame, trailer included, and must fit in 16 bits.
void WriteHeader(std::span<uint8_t> out, std::size_t totalLength) {
  WriteLe16(out, 0, kEnvelopeMagic);
  WriteLe16(out, 2, static_cast<uint16_t>(totalLength));
  WriteLe32(out, 4, kEnvelopeMarker);
  out[totalLength - 1] = kEnvelopeTrailer;
}

}  // namespace

std::vector<uint8_t> EncodeMessage(std::span<const uint8_t> payload) {
  if (payload.empty() || payload.size() > kMaxPayloadLength) return {};
  std::vector<uint8_t> message(payload.size() + kEnvelopeOverhead);
  WriteHeader(message, message.size());
  // Copied after the header, whose marker takes offsets 4 to 7: a body that begins at 7 would be
  // overwritten the other way round.
  std::copy(payload.begin(), payload.end(), message.begin() + kEnvelopeHeaderSize);
  return message;
}

std::array<uint8_t, kShortCommandSize> EncodeShortCommand(Command command) {
  std::array<uint8_t, kShortCommandSize> message{};
  WriteHeader(message, message.size());
  message[kCommandOffset] = static_cast<uint8_t>(command);
  return message;
}

std::array<uint8_t, kDiscoveryPacketSize> EncodeDiscovery(DiscoveryRole role) {
  std::array<uint8_t, kDiscoveryPacketSize> packet{};
  WriteHeader(packet, packet.size());
  packet[kCommandOffset] = static_cast<uint8_t>(P2P_CMD_DISCOVER);
  packet[kCommandOffset + 1] = role;
  return packet;
}

// Relies on the numeric order of the states.
DiscoveryRole RoleForState(int32_t mainState) {
  return mainState >= STATE_ARBITRATOR ? DISC_ARB : DISC_PEER;
}

// Reads the fields without judging their values.
std::optional<EnvelopeStart> PeekEnvelope(std::span<const uint8_t> bytes) {
  if (bytes.size() < kLengthFieldEnd) return std::nullopt;
  return EnvelopeStart{ReadLe16(bytes, 0), ReadLe16(bytes, 2)};
}

bool HasValidFrame(std::span<const uint8_t> message) {
  if (message.size() < kEnvelopeOverhead) return false;
  return message.back() == kEnvelopeTrailer;
}

// The message must be longer than kCommandOffset; HasValidFrame comes first.
int8_t CommandOf(std::span<const uint8_t> message) {
  return static_cast<int8_t>(message[kCommandOffset]);
}

std::optional<Discovery> DecodeDiscovery(std::span<const uint8_t> message) {
  // The role sits in the byte after the command; a 9-byte message has the command only,
  // and the trailer would be misread as a role.
  if (message.size() < kCommandOffset + 3) return std::nullopt;
  return Discovery{CommandOf(message), message[kCommandOffset + 1]};
}

}  // namespace peer_engine
