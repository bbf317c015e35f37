#include "remote_display/session/receive_exact.h"

namespace remote_display {

int ReceiveExact(sc::ByteChannel& stream, uint8_t* buffer, std::size_t length) {
  std::size_t received = 0;
  while (received < length) {
    if (!stream.IsOpen()) return -1;
    int result = stream.Receive(buffer + received, length - received);
    if (result <= 0) return -1;
    received += static_cast<std::size_t>(result);
  }
  if (!stream.IsOpen()) return -1;
  return static_cast<int>(length);
}

}  // namespace remote_display
