#pragma once
// A connected byte stream: the plain stream under a TLS connection, the remote display
// session's connection to its recorder, or the plain send of a socket class. The layers
// above read and write through this small interface only, so that tests can run them on
// scripted bytes. Results follow the sockets library: a count, 0 when the peer closed,
// or -1 with the Windows Sockets error in LastError().

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/errors.h"
#include "platform/socket.h"

namespace sc {

class ByteChannel {
 public:
  virtual ~ByteChannel() = default;

  // Sends all `length` bytes or fails: the count sent, or -1.
  virtual int Send(const uint8_t* data, std::size_t length) = 0;

  // Reads what is there, at most `capacity` bytes, waiting for at least one. Returns the
  // count read, 0 when the peer closed the connection, or -1 when the read failed (a
  // Close() from another thread included).
  virtual int Receive(uint8_t* buffer, std::size_t capacity) = 0;

  // The error of the last failed Send or Receive. A channel that keeps no error number
  // of its own reports a broken connection.
  virtual int LastError() const { return platform::kWsaConnectionAborted; }

  // False once Close() has run.
  virtual bool IsOpen() const = 0;

  // Shuts the connection down in both directions, and closes the socket where the
  // channel owns it. Safe from any thread and more than once; a Receive blocked in
  // another thread returns at once.
  virtual void Close() = 0;
};

// A connected socket of the platform layer that stays its owner's: Close only shuts it
// down, the owner closes it.
class SocketChannel final : public ByteChannel {
 public:
  explicit SocketChannel(platform::net::SocketHandle socket) : socket_(socket) {}
  int Send(const uint8_t* data, std::size_t length) override {
    return platform::net::Send(socket_, data, length);
  }
  int Receive(uint8_t* buffer, std::size_t capacity) override {
    return platform::net::Recv(socket_, buffer, capacity);
  }
  int LastError() const override { return platform::net::LastSocketError(); }
  bool IsOpen() const override { return !shutDown_; }
  void Close() override {
    if (!shutDown_.exchange(true)) platform::net::Shutdown(socket_, platform::net::ShutdownHow::kBoth);
  }
  platform::net::SocketHandle socket() const { return socket_; }

 private:
  platform::net::SocketHandle socket_;
  std::atomic<bool> shutDown_{false};
};

}  // namespace sc
