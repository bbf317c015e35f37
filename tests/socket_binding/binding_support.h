#pragma once
// Helpers of the binding tests: bounded waits on events and conditions, loopback
// endpoints made with the platform layer, and the lines that child processes inside
// a test network print for the test.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/errors.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace binding_test {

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

inline bool WaitUntil(const std::function<bool()>& condition, uint32_t timeoutMs = kPatienceMs) {
  const uint64_t deadline = platform::TickCount64() + timeoutMs;
  while (!condition()) {
    if (platform::TickCount64() > deadline) return false;
    platform::Sleep(5);
  }
  return true;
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

// True when the peer closed `socket` within the time-out.
inline bool PeerClosed(net::SocketHandle socket, uint32_t timeoutMs = kPatienceMs) {
  net::SetReceiveTimeout(socket, timeoutMs);
  char byte;
  const int count = net::Recv(socket, &byte, 1);
  return count == 0 || (count < 0 && net::LastSocketError() != platform::kWsaTimedOut);
}

// A port that was free a moment ago, for the cases where the port itself matters.
inline uint16_t FreePort(net::SocketType type) {
  net::SocketHandle probe = net::Socket(type);
  net::Bind(probe, net::MakeSocketAddress(net::kAnyAddress, 0));
  net::SocketAddressV4 local;
  const uint16_t port = net::GetSockName(probe, &local) == 0 ? net::NetworkToHost16(local.port) : 0;
  net::CloseSocket(probe);
  return port;
}

// Children report to the test in lines that start with this, apart from whatever else
// the test framework prints.
inline constexpr const char* kReportPrefix = "@@ ";
// The environment setting that tells a copy of the test binary which child it is.
inline constexpr const char* kRoleSetting = "RL_BINDING_ROLE";

// Reads the child's lines until a report that starts with `word`; `rest` gets what
// follows the word. False when none comes within the time-out.
inline bool ReadReport(platform::ChildProcess& child, const std::string& word, std::string* rest,
                       uint32_t timeoutMs = 15000) {
  const std::string prefix = std::string(kReportPrefix) + word;
  std::string line;
  const uint64_t deadline = platform::TickCount64() + timeoutMs;
  while (platform::TickCount64() < deadline) {
    if (!child.ReadLine(&line, 200)) {
      platform::Sleep(20);  // a child that ended answers at once
      continue;
    }
    if (line.rfind(prefix, 0) == 0) {
      *rest = line.size() > prefix.size() ? line.substr(prefix.size() + 1) : "";
      return true;
    }
  }
  return false;
}

}  // namespace binding_test
