#pragma once
// The plain byte stream under a TLS connection: a connected socket, or the plain send of
// a socket class. Results follow the sockets library: a count, 0 when the peer closed,
// or -1 with the Windows Sockets error in LastError().

#include <cstddef>
#include <cstdint>

#include "platform/socket.h"

namespace sc {

class ByteChannel {
 public:
  virtual ~ByteChannel() = default;
  virtual int Send(const uint8_t* data, std::size_t length) = 0;
  virtual int Receive(uint8_t* buffer, std::size_t capacity) = 0;
  virtual int LastError() const = 0;
};

// A connected socket of the platform layer.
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
  platform::net::SocketHandle socket() const { return socket_; }

 private:
  platform::net::SocketHandle socket_;
};

}  // namespace sc
