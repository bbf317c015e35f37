#pragma once
// Loopback endpoints made with the platform layer directly, and bounded waits, for the
// socket tests of every module.

#include <cstdint>

#include "platform/errors.h"
#include "platform/socket.h"
#include "platform/sync.h"

namespace test_support {

namespace net = platform::net;

inline const uint32_t kLoopback = net::MakeAddress(127, 0, 0, 1);
// Long enough for a loaded machine; a passing test never waits this long.
inline constexpr uint32_t kPatienceMs = 5000;

inline bool Signalled(platform::Event* event, uint32_t timeoutMs = kPatienceMs) {
  return event != nullptr && event->Wait(timeoutMs) == platform::kWaitObject0;
}
inline bool Signalled(const platform::EventHandle& event, uint32_t timeoutMs = kPatienceMs) {
  return Signalled(event.get(), timeoutMs);
}

inline uint16_t PortOf(net::SocketHandle socket) {
  net::SocketAddressV4 local;
  if (net::GetSockName(socket, &local) != 0) return 0;
  return net::NetworkToHost16(local.port);
}

// A plain TCP client connected to 127.0.0.1:port, or invalid.
inline net::SocketHandle ConnectTo(uint16_t port) {
  net::SocketHandle socket = net::Socket(net::SocketType::kStream);
  if (net::Connect(socket, net::MakeSocketAddress(kLoopback, port)) != 0) {
    net::CloseSocket(socket);
    return net::kInvalidSocket;
  }
  return socket;
}

// The same from another loopback address (any of 127.0.0.0/8 is this machine's), so
// that a test's clients are told apart by address as different machines are.
inline net::SocketHandle ConnectFrom(uint32_t source, uint16_t port) {
  net::SocketHandle socket = net::Socket(net::SocketType::kStream);
  if (net::Bind(socket, net::MakeSocketAddress(source, 0)) != 0 ||
      net::Connect(socket, net::MakeSocketAddress(kLoopback, port)) != 0) {
    net::CloseSocket(socket);
    return net::kInvalidSocket;
  }
  return socket;
}

// True when the peer closed `socket` (orderly or by reset) within the time-out.
inline bool PeerClosed(net::SocketHandle socket, uint32_t timeoutMs = kPatienceMs) {
  net::SetReceiveTimeout(socket, timeoutMs);
  char byte;
  const int count = net::Recv(socket, &byte, 1);
  return count == 0 || (count < 0 && net::LastSocketError() != platform::kWsaTimedOut);
}

// A port that was free a moment ago, for the cases that need to know it in advance.
inline uint16_t FreePort(net::SocketType type) {
  net::SocketHandle probe = net::Socket(type);
  net::Bind(probe, net::MakeSocketAddress(net::kAnyAddress, 0));
  const uint16_t port = PortOf(probe);
  net::CloseSocket(probe);
  return port;
}

}  // namespace test_support
