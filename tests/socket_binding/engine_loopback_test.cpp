// One engine on the real sockets inside this process, over loopback only: the address
// table is replaced by one whose only usable row is a loopback address with a host
// mask, so the engine's broadcasts come back to itself and nothing leaves the machine.
// It shows the engine's own repairs going through the binding: a broadcast port whose
// reader fails is opened again, and a listener whose acceptor fails is made again and
// takes connections into the same wait slots.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "binding_support.h"
#include "peer_engine/envelope.h"
#include "peer_engine/p2p_engine.h"
#include "peer_socket_binding/socket_transport.h"
#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "timing_scale.h"

namespace peer_socket_binding {
namespace {

using namespace binding_test;
using platform::testing::Operation;

// The socket transport, counting the listeners the engine makes with it.
class CountingTransport : public SocketTransport {
 public:
  std::unique_ptr<peer_engine::StreamListener> CreateListener() override {
    ++listeners;
    return SocketTransport::CreateListener();
  }
  std::atomic<int> listeners{0};
};

class EngineOnLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    timing_scale::testing::SetScale(1, 10);
    platform::testing::SetAddressTable(std::vector<net::AddressRow>{
        {kLoopback, net::MakeAddress(255, 0, 0, 0), 1}, {kOwn, net::MakeAddress(255, 255, 255, 255), 1}});
    tcpPort = FreePort(net::SocketType::kStream);
    udpPort = FreePort(net::SocketType::kDatagram);
    ASSERT_NE(tcpPort, 0);
    ASSERT_NE(udpPort, 0);
    peer_engine::EngineOptions options;
    options.transport = transport;
    options.hostAddresses = [this](std::vector<uint32_t>* addresses) {
      *addresses = {kOwn};
      return 0;
    };
    options.hostName = [](std::string* name) {
      *name = "loopback-engine";
      return 0;
    };
    // The single-instance name is machine-wide, and other test processes run engines.
    options.objectNameSuffix = "-binding-" + std::to_string(std::random_device()());
    engine = peer_engine::CP2PEngine::Create(options);
    if (Quiet()) platform::testing::FailNext(Operation::kSendTo, platform::kWsaNetworkDown, kQuietSends);
    ASSERT_EQ(engine->StartEngine(tcpPort, udpPort, 0), peer_engine::CP2PEngine::kStarted);
  }
  // Here the engine's own broadcasts come back from 127.0.0.1, which is not its address:
  // it takes itself for a peer and names itself, and those connections would mix with a
  // test's own. A quiet engine's broadcasts all fail, so it hears nothing and names no one.
  virtual bool Quiet() const { return false; }
  static constexpr uint32_t kQuietSends = 100000;
  void TearDown() override {
    if (engine != nullptr) engine->StopEngine();
    platform::testing::ClearFaults();
    platform::testing::SetAddressTable(std::nullopt);
    timing_scale::testing::SetScale(1, 1);
  }

  // A datagram to the engine's port, which makes its reader go round once more.
  void Poke() {
    net::SocketHandle socket = net::Socket(net::SocketType::kDatagram);
    net::SendTo(socket, "poke", 4, net::MakeSocketAddress(kLoopback, udpPort));
    net::CloseSocket(socket);
  }

  const uint32_t kOwn = net::MakeAddress(127, 0, 0, 5);
  std::shared_ptr<CountingTransport> transport = std::make_shared<CountingTransport>();
  uint16_t tcpPort = 0;
  uint16_t udpPort = 0;
  peer_engine::CP2PEngine* engine = nullptr;
};

TEST_F(EngineOnLoopback, ABroadcastPortWhoseReaderFailedIsOpenedAgain) {
  const std::vector<platform::Event*> before = engine->WaitSetSnapshot();
  ASSERT_EQ(before.size(), 8u);
  // The reader is blocked in its receive already; the fault meets its next one.
  platform::testing::FailNext(Operation::kRecv, platform::kWsaNetworkDown);
  Poke();
  ASSERT_TRUE(WaitUntil([&] {
    const auto now = engine->WaitSetSnapshot();
    return now[0] != nullptr && now[0] != before[0] && now[1] != nullptr && now[1] != before[1];
  })) << "slots 0 and 1 hold the events of the port opened again";
  EXPECT_EQ(engine->WaitSetCount(), 8u);
}

// For the tests that count the engine's connections.
class QuietEngineOnLoopback : public EngineOnLoopback {
 protected:
  bool Quiet() const override { return true; }
};

TEST_F(QuietEngineOnLoopback, AListenerWhoseAcceptorFailedIsMadeAgainAndTakesConnections) {
  const std::vector<platform::Event*> before = engine->WaitSetSnapshot();
  std::vector<net::SocketHandle> clients;
  // Connects until the engine holds `items` connections; a connection attempt that
  // meets no listener, or one that dies with the failing listener, is simply repeated.
  // Each client comes from an address of its own and says something at once, as a peer
  // does: the engine keeps few connections per address, and none that stays silent.
  const std::vector<uint8_t> skipped = peer_engine::EncodeMessage(std::vector<uint8_t>{peer_engine::MAX_P2P_CMDS, 0, 0, 0});
  uint64_t lastAttempt = 0;
  auto connectUntil = [&](uint32_t items) {
    return WaitUntil([&] {
      if (engine->SocketItemCount() >= items) return true;
      // The engine takes a connection within milliseconds; one attempt at a time.
      if (platform::TickCount64() - lastAttempt < 100) return false;
      lastAttempt = platform::TickCount64();
      const auto source = net::MakeAddress(127, 0, 0, static_cast<uint8_t>(10 + clients.size()));
      const net::SocketHandle client = ConnectFrom(source, tcpPort);
      if (client != net::kInvalidSocket) {
        net::Send(client, skipped.data(), skipped.size());
        clients.push_back(client);
      }
      return false;
    });
  };
  ASSERT_TRUE(connectUntil(1)) << "the listener works before it fails";
  EXPECT_EQ(transport->listeners, 1);

  // The next accept fails, whether the acceptor is already waiting in it or gets there
  // after the next connection; two more connections can only land once the engine has
  // made its listener again, which signals the events already in slots 2 and 3.
  platform::testing::FailNext(Operation::kAccept, platform::kWsaNetworkDown);
  ASSERT_TRUE(connectUntil(3)) << engine->SocketItemCount() << " connections";
  EXPECT_EQ(transport->listeners, 2) << "the engine made its listener again";
  const std::vector<platform::Event*> after = engine->WaitSetSnapshot();
  ASSERT_GE(after.size(), 10u);
  EXPECT_EQ(after[2], before[2]);
  EXPECT_EQ(after[3], before[3]);

  // The connections end from the far side: their items go and the wait set shrinks.
  for (net::SocketHandle client : clients) net::CloseSocket(client);
  EXPECT_TRUE(WaitUntil([&] { return engine->SocketItemCount() == 0 && engine->WaitSetCount() == 8; }))
      << engine->SocketItemCount() << " items, wait set " << engine->WaitSetCount() << ", " << clients.size() << " clients";
}

// A peer that goes away in the middle of a message: nothing of the fragment is handled
// and nothing past it is read (the sanitizer builds watch that), the connection goes,
// and the engine goes on handling whole messages on new connections. A notification
// shows what was handled, whatever state the engine is in meanwhile.
TEST_F(QuietEngineOnLoopback, AMessageCutShortByTheClosingPeerGoesWithItsConnection) {
  const std::vector<uint8_t> whole =
      peer_engine::EncodeMessage(std::vector<uint8_t>{peer_engine::P2P_CMD_EXT_NOTIFY, 1, 0xAB, 0xCD});
  ASSERT_EQ(whole.size(), 13u);
  auto first = [&](size_t count) { return std::vector<uint8_t>(whole.begin(), whole.begin() + count); };
  std::vector<uint8_t> wholeThenFragment = whole;
  wholeThenFragment.insert(wholeThenFragment.end(), whole.begin(), whole.begin() + 7);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t handled;
  };
  const Case cases[] = {
      {"the first 7 bytes of a 13-byte message", first(7), 0},
      {"all of it but the trailer", first(12), 0},
      {"the first byte of the magic", first(1), 0},
      {"the magic and the length only", first(4), 0},
      {"a whole message and the first 7 bytes of the next", wholeThenFragment, 1},
  };
  uint32_t handled = 0;
  for (const Case& c : cases) {
    const net::SocketHandle client = ConnectTo(tcpPort);
    ASSERT_NE(client, net::kInvalidSocket) << c.what;
    ASSERT_TRUE(WaitUntil([&] { return engine->SocketItemCount() == 1; })) << c.what;
    ASSERT_EQ(net::Send(client, c.bytes.data(), c.bytes.size()), static_cast<int>(c.bytes.size())) << c.what;
    net::CloseSocket(client);
    // The item goes once its queued bytes were processed, so the count is final then.
    ASSERT_TRUE(WaitUntil([&] { return engine->SocketItemCount() == 0 && engine->WaitSetCount() == 8; })) << c.what;
    handled += c.handled;
    EXPECT_EQ(engine->ExtNotificationCount(1), handled) << c.what;
  }

  // The engine is still healthy: a whole message on a new connection is handled.
  const net::SocketHandle client = ConnectTo(tcpPort);
  ASSERT_NE(client, net::kInvalidSocket);
  ASSERT_EQ(net::Send(client, whole.data(), whole.size()), static_cast<int>(whole.size()));
  EXPECT_TRUE(WaitUntil([&] { return engine->ExtNotificationCount(1) == handled + 1; }));
  net::CloseSocket(client);
  EXPECT_TRUE(WaitUntil([&] { return engine->SocketItemCount() == 0 && engine->WaitSetCount() == 8; }));
}

}  // namespace
}  // namespace peer_socket_binding
