#pragma once
// The session's connection over a platform TCP socket, which it owns.

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/socket.h"
#include "secure_channel/byte_channel.h"

namespace remote_display {

class SocketStream final : public sc::ByteChannel {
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
  // The socket's error of the last Send or Receive that failed in the sockets library;
  // a broken connection before any did.
  int LastError() const override;
  bool IsOpen() const override;
  void Close() override;

 private:
  // A result of the sockets library as the channel returns it: a count, or -1 with the
  // socket's error kept for LastError.
  int KeepError(int result);

  // Taken out with an exchange wherever it is closed, so it is closed exactly once.
  std::atomic<platform::net::SocketHandle> socket_;
  std::atomic<int> lastError_{0};
};

}  // namespace remote_display
