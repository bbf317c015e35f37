#pragma once
// Small helpers of the socket tests: loopback endpoints made with the platform layer
// directly, and bounded waits.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/errors.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "loopback_sockets.h"
#include "timing_scale.h"

namespace transport_test {

namespace net = platform::net;

using namespace test_support;

// A plain TCP listener on 127.0.0.1 at an ephemeral port.
struct RawListener {
  net::SocketHandle socket = net::Socket(net::SocketType::kStream);
  uint16_t port = 0;
  RawListener() {
    if (net::Bind(socket, net::MakeSocketAddress(kLoopback, 0)) == 0 && net::Listen(socket, 4) == 0) {
      port = PortOf(socket);
    }
  }
  ~RawListener() { net::CloseSocket(socket); }
  net::SocketHandle Accept() {
    net::SocketAddressV4 peer;
    return net::Accept(socket, &peer);
  }
};

// Shortens every wait of the socket classes for one test.
struct ScaledTime {
  ScaledTime(uint32_t numerator, uint32_t denominator) {
    timing_scale::testing::SetScale(numerator, denominator);
  }
  ~ScaledTime() { timing_scale::testing::SetScale(1, 1); }
};

}  // namespace transport_test
