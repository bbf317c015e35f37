// Starting one engine on the real sockets inside this process, over loopback only (the
// address table is replaced by loopback rows, so whatever the engine sends stays on
// this machine): a start that finds its TCP port taken gives back everything it opened,
// and a requested address picks the interface of the broadcasts and the own record.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "binding_support.h"
#include "peer_engine/engine_probe.h"
#include "peer_engine/p2p_engine.h"
#include "peer_engine/timings.h"
#include "peer_socket_binding/socket_broadcast_port.h"
#include "peer_socket_binding/socket_transport.h"
#include "platform/fault_injection.h"

namespace peer_socket_binding {
namespace {

using namespace binding_test;
using peer_engine::CP2PEngine;

// Two interfaces besides loopback, each on a /24 of the loopback network: their
// directed broadcast addresses tell them apart and still reach nothing but this machine.
const uint32_t kFirst = net::MakeAddress(127, 0, 5, 5);
const uint32_t kSecond = net::MakeAddress(127, 0, 9, 9);

class EngineStartOnLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::SetAddressTable(std::vector<net::AddressRow>{
        {kLoopback, net::MakeAddress(255, 0, 0, 0), 1},
        {kFirst, net::MakeAddress(255, 255, 255, 0), 2},
        {kSecond, net::MakeAddress(255, 255, 255, 0), 3}});
  }
  void TearDown() override { platform::testing::SetAddressTable(std::nullopt); }

  static peer_engine::EngineOptions Options() {
    peer_engine::EngineOptions options;
    options.transport = std::make_shared<SocketTransport>();
    options.hostAddresses = [](std::vector<uint32_t>* addresses) {
      *addresses = {kFirst, kSecond};
      return 0;
    };
    options.hostName = [](std::string* name) {
      *name = "loopback-engine";
      return 0;
    };
    // The single-instance name is machine-wide, and other test processes run engines.
    options.objectNameSuffix = "-start-" + std::to_string(std::random_device()());
    return options;
  }
};

TEST_F(EngineStartOnLoopback, ATakenTcpPortFailsTheStartAndTheBroadcastPortIsClosedAgain) {
  // Another program listens on the engine's TCP port.
  const net::SocketHandle squatter = net::Socket(net::SocketType::kStream);
  ASSERT_EQ(net::Bind(squatter, net::MakeSocketAddress(net::kAnyAddress, 0)), 0);
  ASSERT_EQ(net::Listen(squatter, 4), 0);
  const uint16_t tcpPort = PortOf(squatter);
  const uint16_t udpPort = FreePort(net::SocketType::kDatagram);
  ASSERT_NE(tcpPort, 0);
  ASSERT_NE(udpPort, 0);

  CP2PEngine* engine = CP2PEngine::Create(Options());
  EXPECT_EQ(engine->StartEngine(tcpPort, udpPort, 0), CP2PEngine::kListenerFailed);
  // The broadcast port was bound without address reuse: only a closed one lets this bind.
  const net::SocketHandle probe = net::Socket(net::SocketType::kDatagram);
  EXPECT_EQ(net::Bind(probe, net::MakeSocketAddress(net::kAnyAddress, udpPort)), 0)
      << "the failed start left its broadcast socket open";
  net::CloseSocket(probe);

  // Once the port is free, the same engine starts, and its listener takes connections.
  net::CloseSocket(squatter);
  ASSERT_EQ(engine->StartEngine(tcpPort, udpPort, 0), CP2PEngine::kStarted);
  const net::SocketHandle client = ConnectTo(tcpPort);
  EXPECT_NE(client, net::kInvalidSocket);
  EXPECT_TRUE(WaitUntil([&] { return engine->SocketItemCount() == 1; }));
  net::CloseSocket(client);
  engine->StopEngine();
}

TEST_F(EngineStartOnLoopback, ARequestedAddressPicksTheInterfaceOfBroadcastsAndOwnRecord) {
  struct Case {
    const char* what;
    uint32_t requested;
    uint32_t own;
    uint32_t keptRequest;
    uint32_t destination;
  };
  const uint32_t firstBroadcast = net::MakeAddress(127, 0, 5, 255);
  const uint32_t secondBroadcast = net::MakeAddress(127, 0, 9, 255);
  const Case cases[] = {
      {"the second interface's address", kSecond, kSecond, kSecond, secondBroadcast},
      {"the first interface's address", kFirst, kFirst, kFirst, firstBroadcast},
      {"an address of no interface starts on the first", net::MakeAddress(10, 99, 0, 1), kFirst, 0, firstBroadcast},
      {"no address starts on the first", 0, kFirst, 0, firstBroadcast},
  };
  for (const Case& c : cases) {
    CP2PEngine* engine = CP2PEngine::Create(Options());
    ASSERT_EQ(engine->StartEngine(FreePort(net::SocketType::kStream), FreePort(net::SocketType::kDatagram),
                                  c.requested),
              CP2PEngine::kStarted)
        << c.what;
    EXPECT_EQ(net::FormatAddress(engine->OwnAddress()), net::FormatAddress(c.own)) << c.what;
    EXPECT_EQ(net::FormatAddress(engine->RequestedAddress()), net::FormatAddress(c.keptRequest)) << c.what;
    auto* port = dynamic_cast<SocketBroadcastPort*>(peer_engine::EngineProbe::BroadcastPortOf(*engine));
    ASSERT_NE(port, nullptr) << c.what;
    EXPECT_EQ(net::FormatAddress(port->Destination()), net::FormatAddress(c.destination)) << c.what;
    // The choice is made again whenever the own record is refreshed, from what was kept.
    EXPECT_TRUE(port->ChooseBroadcastAddress(engine->RequestedAddress())) << c.what;
    EXPECT_EQ(net::FormatAddress(port->Destination()), net::FormatAddress(c.destination)) << c.what;
    engine->StopEngine();
  }
}

}  // namespace
}  // namespace peer_socket_binding
