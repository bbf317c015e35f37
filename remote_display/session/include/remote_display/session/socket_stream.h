#pragma once
// ByteStream over a platform TCP socket.

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/socket.h"
#include "remote_display/session/byte_stream.h"

namespace remote_display {

class SocketStream final : public ByteStream {
 public:
  // Creates a socket with the Nagle delay off and connects it to the address (network
  // order) and port. Null with *error set (a Windows Sockets number) when it cannot.
  static std::unique_ptr<SocketStream> Connect(uint32_t address, uint16_t port, int* error);

  // The same in two steps, so that the socket can be handed to another thread before the
  // connect: a Close() from there ends a connect that is still waiting.
  static std::unique_ptr<SocketStream> Create(int* error);
  // 0, or a Windows Sockets error number.
  int ConnectTo(uint32_t address, uint16_t port);

  // Takes over a connected socket (the recorder simulator's accepted connections).
  explicit SocketStream(platform::net::SocketHandle socket) : socket_(socket) {}
  ~SocketStream() override;
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  int Receive(uint8_t* buffer, std::size_t capacity) override;
  int Send(const uint8_t* data, std::size_t length) override;
  bool IsOpen() const override;
  void Close() override;

 private:
  // Taken out with an exchange wherever it is closed, so it is closed exactly once.
  std::atomic<platform::net::SocketHandle> socket_;
};

}  // namespace remote_display
