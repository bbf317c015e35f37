#include "peer_engine/tcp_framing.h"

#include "peer_engine/envelope.h"
#include "peer_engine/protocol_ids.h"
#include "platform/trace.h"

namespace peer_engine {

FramingResult ProcessReceivedData(ReassemblyBuffer& state, const MessageHandler& onMessage) {
  FramingResult result;
  // The handler may run for a while (it sends, it opens connections); it works on our
  // own copy of the bytes, so nothing it does can move them under the cursor.
  std::vector<uint8_t> bytes = std::move(state.buffer);
  state.buffer.clear();
  state.partial = false;
  const std::span<const uint8_t> all(bytes);
  std::size_t cursor = 0;

  while (cursor < all.size()) {
    const std::span<const uint8_t> rest = all.subspan(cursor);
    const auto start = PeekEnvelope(rest);
    if (!start.has_value()) {
      // Fewer than four bytes: keep them if they can still be the start of a message.
      const bool couldStart = rest[0] == (kEnvelopeMagic & 0xFF) &&
                              (rest.size() < 2 || rest[1] == (kEnvelopeMagic >> 8));
      if (!couldStart) {
        result.discarded = true;
        return result;
      }
      state.buffer.assign(rest.begin(), rest.end());
      state.partial = true;
      return result;
    }
    if (start->magic != kEnvelopeMagic) {
      result.discarded = true;
      return result;
    }
    if (start->length > rest.size()) {
      state.buffer.assign(rest.begin(), rest.end());
      state.partial = true;
      return result;
    }
    const std::span<const uint8_t> message = rest.first(start->length);
    if (!HasValidFrame(message)) {
      result.discarded = true;
      return result;
    }
    const int8_t command = CommandOf(message);
    if (command >= MAX_P2P_CMDS) {
      ++result.skipped;
    } else {
      RL_TRACE(platform::TraceChannel::kQuorell, "P2P:Recvd data: command %d\n", command);
      ++result.messages;
      onMessage(message);
    }
    cursor += start->length;
  }
  return result;
}

}  // namespace peer_engine
