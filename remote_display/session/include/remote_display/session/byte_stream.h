#pragma once
// The connection to the recorder as the session sees it. The session reads and writes
// through this small interface only, so that tests can run it on scripted bytes and
// the socket lives in one class (SocketStream).

#include <cstddef>
#include <cstdint>

namespace remote_display {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Reads what is there, at most `capacity` bytes, waiting for at least one. Returns the
  // count read, 0 when the peer closed the connection, or -1 when the read failed (a
  // Close() from another thread included).
  virtual int Receive(uint8_t* buffer, std::size_t capacity) = 0;

  // Sends all `length` bytes or fails: the count sent, or -1.
  virtual int Send(const uint8_t* data, std::size_t length) = 0;

  // False once Close() has run.
  virtual bool IsOpen() const = 0;

  // Shuts the connection down in both directions and closes it. Safe from any thread and
  // more than once; a Receive blocked in another thread returns at once.
  virtual void Close() = 0;
};

// Reads exactly `length` bytes into `buffer`. Checks that the stream is still open
// before each read and once more at the end. Returns `length`, or -1 when the stream
// was closed, a read failed or the peer closed the connection.
int ReceiveExact(ByteStream& stream, uint8_t* buffer, std::size_t length);

}  // namespace remote_display
