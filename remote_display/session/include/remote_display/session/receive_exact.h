#pragma once
// The session's reads of whole messages from its connection to the recorder.

#include <cstddef>
#include <cstdint>

#include "secure_channel/byte_channel.h"

namespace remote_display {

// Reads exactly `length` bytes into `buffer`. Checks that the stream is still open
// before each read and once more at the end. Returns `length`, or -1 when the stream
// was closed, a read failed or the peer closed the connection.
int ReceiveExact(sc::ByteChannel& stream, uint8_t* buffer, std::size_t length);

}  // namespace remote_display
