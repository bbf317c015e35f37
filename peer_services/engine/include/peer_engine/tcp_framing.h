#pragma once
// Splits the bytes received on one peer connection into messages. The bytes gather in
// the connection's reassembly buffer; every complete message is handed on in order, an
// incomplete one at the end stays buffered until more bytes arrive, and a framing error
// (a wrong magic, a length below 9, a wrong trailer) discards the whole buffer: the
// stream has lost its message boundaries and cannot be trusted past that point.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace peer_engine {

struct ReassemblyBuffer {
  std::vector<uint8_t> buffer;  // bufferLength is buffer.size()
  bool partial = false;         // the buffer ends in an incomplete message
};

struct FramingResult {
  uint32_t messages = 0;   // handed to the handler
  uint32_t skipped = 0;    // command MAX_P2P_CMDS or above
  bool discarded = false;  // a framing error emptied the buffer
};

// Called with one whole message (envelope included) whose command is below
// MAX_P2P_CMDS; the span is valid during the call only.
using MessageHandler = std::function<void(std::span<const uint8_t> message)>;

// Frames what `state.buffer` holds. A remainder shorter than the magic and the length
// field is kept as partial input when what there is of it could begin a message.
FramingResult ProcessReceivedData(ReassemblyBuffer& state, const MessageHandler& onMessage);

}  // namespace peer_engine
