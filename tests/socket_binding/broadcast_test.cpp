// The engine's broadcast port on the real datagram socket: sending and receiving over
// loopback on a synthetic address table, a reader failure rebuilt as the engine
// rebuilds it, and a directed broadcast from one network namespace to another.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding_support.h"
#include "netlab.h"
#include "peer_socket_binding/socket_broadcast_port.h"
#include "peer_socket_binding/socket_transport.h"
#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/process.h"

namespace peer_socket_binding {
namespace {

using namespace binding_test;

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

class LoopbackBroadcast : public ::testing::Test {
 protected:
  // A table whose only usable row is a loopback address with a host mask: the port's
  // "broadcasts" then go to that address and come back to the port itself, and
  // nothing leaves the machine.
  void SetUp() override {
    platform::testing::SetAddressTable(std::vector<net::AddressRow>{
        {kLoopback, net::MakeAddress(255, 0, 0, 0), 1}, {kTarget, net::MakeAddress(255, 255, 255, 255), 1}});
    // The datagrams go to the port's own number, so it has to be known beforehand.
    port = FreePort(net::SocketType::kDatagram);
    ASSERT_NE(port, 0);
  }
  void TearDown() override {
    platform::testing::ClearFaults();
    platform::testing::SetAddressTable(std::nullopt);
  }

  // Waits for `count` datagrams and takes them, with their senders.
  std::vector<std::pair<std::string, uint32_t>> Receive(SocketBroadcastPort& broadcast, uint32_t count) {
    std::vector<std::pair<std::string, uint32_t>> received;
    if (!WaitUntil([&] { return broadcast.QueuedDatagrams() >= count; })) return received;
    std::vector<uint8_t> bytes;
    uint32_t sender = 0;
    while (broadcast.TakeDatagram(&bytes, &sender)) {
      received.emplace_back(std::string(bytes.begin(), bytes.end()), sender);
    }
    return received;
  }

  const uint32_t kTarget = net::MakeAddress(127, 0, 0, 5);
  uint16_t port = 0;
};

TEST_F(LoopbackBroadcast, DatagramsArriveOneByOneWithTheirSender) {
  SocketTransport transport;
  auto made = transport.CreateBroadcastPort();
  auto& broadcast = static_cast<SocketBroadcastPort&>(*made);
  ASSERT_TRUE(broadcast.Open(port, 0));
  EXPECT_EQ(broadcast.Destination(), kTarget);
  ASSERT_NE(broadcast.DataEvent(), nullptr);
  ASSERT_NE(broadcast.FailEvent(), nullptr);
  broadcast.StartReader();
  // Sent at once after the reader was let run: nothing is dropped for a reader that
  // has not had its first pass yet.
  ASSERT_EQ(broadcast.Send(Bytes("one")), 3);
  ASSERT_EQ(broadcast.Send(Bytes("three")), 5);
  EXPECT_TRUE(Signalled(broadcast.DataEvent()));
  const auto received = Receive(broadcast, 2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].first, "one");
  EXPECT_EQ(received[1].first, "three");
  EXPECT_TRUE(net::IsLoopback(received[0].second));
  EXPECT_EQ(broadcast.QueuedBytes(), 0u);
  std::vector<uint8_t> bytes;
  uint32_t sender = 0;
  EXPECT_FALSE(broadcast.TakeDatagram(&bytes, &sender));

  // A second port on the same number cannot open: the engine's start reports that.
  SocketBroadcastPort second;
  EXPECT_FALSE(second.Open(port, 0));
  second.Close();

  broadcast.Close();
  EXPECT_EQ(broadcast.Send(Bytes("late")), -1);
}

TEST_F(LoopbackBroadcast, AFailedReaderSignalsFailureAndThePortOpensAgain) {
  SocketBroadcastPort broadcast;
  ASSERT_TRUE(broadcast.Open(port, 0));
  platform::Event* failed = broadcast.FailEvent();
  platform::Event* data = broadcast.DataEvent();
  platform::testing::FailNext(platform::testing::Operation::kRecv, platform::kWsaNetworkDown);
  broadcast.StartReader();
  ASSERT_TRUE(Signalled(failed));

  // The engine's rebuild: close, open again, store the new events, start the reader.
  broadcast.Close();
  data->Reset();  // the old events stay valid until the new ones replace them
  ASSERT_TRUE(broadcast.Open(port, 0));
  broadcast.StartReader();
  ASSERT_EQ(broadcast.Send(Bytes("again")), 5);
  EXPECT_TRUE(Signalled(broadcast.DataEvent()));
  const auto received = Receive(broadcast, 1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].first, "again");
}

// ---- Between two network namespaces ------------------------------------------------

constexpr uint16_t kNamespacePort = 47311;  // inside the test's own namespaces only

TEST(NamespaceBroadcast, ADirectedBroadcastReachesTheOtherMachine) {
  std::string whyNot;
  auto network = netlab::Network::Create({.hosts = 2}, &whyNot);
  if (network == nullptr) GTEST_SKIP() << "no test network here: " << whyNot;
  const std::string self = platform::CurrentExecutablePath();
  const std::vector<std::string> argv = {self};
  const std::string portText = std::to_string(kNamespacePort);

  auto receiver = network->Run(1, argv, {{kRoleSetting, "broadcast-receive:" + portText}});
  ASSERT_NE(receiver, nullptr);
  std::string rest;
  ASSERT_TRUE(ReadReport(*receiver, "ready", &rest));
  EXPECT_EQ(rest, network->broadcastText()) << "the interface of the namespace is chosen";

  auto sender = network->Run(0, argv, {{kRoleSetting, "broadcast-send:" + portText}});
  ASSERT_NE(sender, nullptr);
  ASSERT_TRUE(ReadReport(*sender, "own", &rest)) << "a broadcast comes back to its sender";
  EXPECT_EQ(rest, network->hosts()[0].addressText + " hello");
  ASSERT_TRUE(ReadReport(*receiver, "got", &rest));
  EXPECT_EQ(rest, network->hosts()[0].addressText + " hello");
  ASSERT_TRUE(ReadReport(*receiver, "closed", &rest));
  EXPECT_EQ(rest, "-1") << "a closed port sends nothing";
  int status = -1;
  EXPECT_TRUE(receiver->Wait(10000, &status));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(sender->Wait(10000, &status));
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace peer_socket_binding
