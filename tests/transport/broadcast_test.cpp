// The broadcast socket: the choice of interface over synthetic address tables, its
// error numbers, its reader over loopback (connection resets, failures), and a real
// broadcast between two network namespaces that the test makes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "netlab.h"
#include "peer_transport/broadcast_choice.h"
#include "peer_transport/multicast_socket.h"
#include "platform/fault_injection.h"
#include "platform/process.h"
#include "platform/time.h"
#include "transport_support.h"

namespace peer_transport {
namespace {

using namespace transport_test;
using net::AddressRow;
using net::MakeAddress;
using platform::EventHandle;

AddressRow Row(uint32_t address, uint32_t mask) { return AddressRow{address, mask, 1}; }

// The choice is a plain function of a table and a preferred address, so it is tested here without
// opening a socket.
TEST(BroadcastChoice, PicksTheInterfaceAsTheTableSays) {
  const uint32_t a10 = MakeAddress(10, 1, 2, 3);
  const uint32_t a192 = MakeAddress(192, 168, 10, 20);
  const uint32_t m8 = MakeAddress(255, 0, 0, 0);
  const uint32_t m24 = MakeAddress(255, 255, 255, 0);
  const uint32_t loopback = MakeAddress(127, 0, 0, 1);
  const uint32_t loopMask = m8;
  struct Case {
    const char* what;
    std::vector<AddressRow> rows;
    // 0 states no preference.
    uint32_t preferred;
    // Empty when the table has no usable row; the caller then has no destination to set.
    std::optional<uint32_t> destination;
  };
  const Case cases[] = {
      {"preferred present, others sort first", {Row(a10, m8), Row(a192, m24)}, a192,
       MakeAddress(192, 168, 10, 255)},
      {"no preference: lowest usable", {Row(a10, m8), Row(a192, m24)}, 0, MakeAddress(10, 255, 255, 255)},
      {"loopback preferred counts as none", {Row(loopback, loopMask), Row(a192, m24)}, loopback,
       MakeAddress(192, 168, 10, 255)},
      {"preferred absent: first usable", {Row(0, 0), Row(a192, m24)}, MakeAddress(172, 16, 0, 1),
       MakeAddress(192, 168, 10, 255)},
      {"zero and loopback rows are skipped", {Row(0, 0), Row(loopback, loopMask), Row(a10, m8)}, 0,
       MakeAddress(10, 255, 255, 255)},
      {"only loopback and zero", {Row(0, 0), Row(loopback, loopMask)}, 0, std::nullopt},
      {"only loopback and zero, with a preference", {Row(0, 0), Row(loopback, loopMask)}, a192, std::nullopt},
      {"empty table", {}, 0, std::nullopt},
      {"host mask", {Row(a192, MakeAddress(255, 255, 255, 255))}, 0, a192},
      {"other loopback addresses are usable", {Row(MakeAddress(127, 0, 0, 2), MakeAddress(255, 255, 255, 255))},
       0, MakeAddress(127, 0, 0, 2)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseBroadcastDestination(c.rows, c.preferred), c.destination) << c.what;
  }
}

// Holds one socket and the port it was bound to. Tests that need a fault in place, or want to see
// the socket before its reader runs, open it with startReader false and call ResumeReader
// themselves.
class BroadcastTest : public ::testing::Test {
 protected:
  // Faults and the address table are set outside this object, so whatever a test leaves behind
  // would reach the next one.
  void TearDown() override {
    platform::testing::ClearFaults();
    platform::testing::SetAddressTable(std::nullopt);
  }

  // Opens on an ephemeral port with a table that sends to 127.0.0.2, so every datagram
  // stays on loopback and comes back to this socket.
  void OpenOnLoopback(bool startReader) {
    platform::testing::SetAddressTable(
        std::vector<AddressRow>{Row(MakeAddress(127, 0, 0, 2), MakeAddress(255, 255, 255, 255))});
    ASSERT_TRUE(socket.Create()) << socket.LastError;
    ASSERT_TRUE(socket.Open(0, 0)) << socket.LastError;
    port = PortOf(socket.Handle);
    SocketAddressV4 remote = socket.RemoteAddress();
    EXPECT_EQ(remote.address, MakeAddress(127, 0, 0, 2));
    remote.port = net::HostToNetwork16(port);  // port 0 was bound; send to the real one
    socket.SetRemoteAddress(remote);
    if (startReader) {
      ASSERT_TRUE(socket.ResumeReader());
    }
  }

  // Sends one datagram to the socket from a plain socket.
  void SendToSocket(const std::string& text) {
    // The sender is not bound, so the system picks its source address, and the receiver sees
    // loopback as the sender.
    net::SocketHandle sender = net::Socket(net::SocketType::kDatagram);
    EXPECT_EQ(net::SendTo(sender, text.data(), text.size(), net::MakeSocketAddress(kLoopback, port)),
              static_cast<int>(text.size()));
    net::CloseSocket(sender);
  }

  CMulticastSocket socket;
  uint16_t port = 0;
};

TEST_F(BroadcastTest, ErrorNumbersOfCreateAndOpen) {
  // The calls have a fixed order, Create, Open, CloseBroadcast, and each call out of turn has its
  // own error number. This one comes before Create, so there is no socket yet.
  EXPECT_FALSE(socket.Open(0, 0));
  EXPECT_EQ(socket.LastError, platform::kWsaNotSocket);
  ASSERT_TRUE(socket.Create());
  EXPECT_EQ(socket.Kind, kKindBroadcast);
  EXPECT_EQ(socket.State, kStateCreated);
  EXPECT_EQ(socket.ReceiveBufferSize, kBroadcastBufferSize);
  EXPECT_FALSE(socket.Create());
  EXPECT_EQ(socket.LastError, platform::kWsaAccessDenied);
  // One above the highest port. The refusal leaves the socket as it was, so the next Open
  // succeeds.
  EXPECT_FALSE(socket.Open(65536, 0));
  EXPECT_EQ(socket.LastError, platform::kWsaInvalidArgument);
  ASSERT_TRUE(socket.Open(0, 0));
  EXPECT_EQ(socket.State, kStateListening);
  EXPECT_NE(socket.DataEvent(), nullptr);
  EXPECT_NE(socket.FailEvent(), nullptr);
  EXPECT_FALSE(socket.Open(0, 0));
  EXPECT_EQ(socket.LastError, platform::kWsaIsConnected);

  CMulticastSocket second;
  ASSERT_TRUE(second.Create());
  // A port held by one broadcast socket cannot be opened by a second.
  EXPECT_FALSE(second.Open(PortOf(socket.Handle), 0));
  EXPECT_EQ(second.LastError, platform::kWsaAddressInUse);

  EXPECT_TRUE(socket.CloseBroadcast());
  EXPECT_EQ(socket.State, kStateClosed);
  // Both events exist only from Open to CloseBroadcast, so users must stop waiting on them before
  // the close.
  EXPECT_EQ(socket.DataEvent(), nullptr);
  EXPECT_EQ(socket.FailEvent(), nullptr);
  EXPECT_FALSE(socket.CloseBroadcast());
}

TEST_F(BroadcastTest, ChoiceWithoutAUsableInterfaceKeepsTheDestination) {
  platform::testing::SetAddressTable(std::vector<AddressRow>{
      Row(0, 0), Row(MakeAddress(127, 0, 0, 1), MakeAddress(255, 0, 0, 0))});
  ASSERT_TRUE(socket.Create());
  ASSERT_TRUE(socket.Open(0, 0)) << "no interface is no reason to fail";
  SocketAddressV4 before = socket.RemoteAddress();
  EXPECT_EQ(before.address, 0u);
  // A nonzero destination, so that the failed choice below would show if it cleared or replaced
  // it.
  before.address = MakeAddress(10, 9, 9, 255);
  socket.SetRemoteAddress(before);
  EXPECT_FALSE(socket.ChooseBroadcastAddress(0));
  EXPECT_EQ(socket.RemoteAddress().address, before.address);

  platform::testing::SetAddressTable(std::vector<AddressRow>{
      Row(MakeAddress(10, 1, 2, 3), MakeAddress(255, 0, 0, 0)),
      Row(MakeAddress(192, 168, 10, 20), MakeAddress(255, 255, 255, 0))});
  EXPECT_TRUE(socket.ChooseBroadcastAddress(MakeAddress(192, 168, 10, 20)));
  EXPECT_EQ(socket.RemoteAddress().address, MakeAddress(192, 168, 10, 255));
  EXPECT_EQ(socket.RemoteAddress().port, before.port) << "the port stays";
}

TEST_F(BroadcastTest, SendsOnceTheReaderRunsAndQueuesEachDatagramWithItsSender) {
  OpenOnLoopback(false);
  // Sending too early returns 0 rather than an error.
  EXPECT_EQ(socket.Send("early", 5), 0) << "no peer known before the reader runs";
  ASSERT_TRUE(socket.ResumeReader());
  // The reader sets PeerKnown some time after ResumeReader returns, so this polls for up to 1000 *
  // 5 ms, about 5 seconds.
  for (int i = 0; i < 1000 && !socket.PeerKnown; ++i) platform::Sleep(5);
  ASSERT_TRUE(socket.PeerKnown);
  EXPECT_EQ(socket.Send("one", 3), 3);
  // Waiting for "one" before "two!" is sent fixes their order in the queue.
  ASSERT_TRUE(Signalled(socket.DataEvent()));
  SendToSocket("two!");
  ASSERT_TRUE(Signalled(socket.DataEvent()));

  // The block leaves the queue and belongs to the caller from here on.
  std::unique_ptr<ReceivedBlock> first = socket.TakeBlock();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(first->ReadPosition), first->Length), "one");
  EXPECT_TRUE(net::IsLoopback(first->Sender));
  uint8_t bytes[16];
  uint32_t sender = 0;
  // 4 is the length of "two!" alone; the 16-byte buffer has room for more, but a read does not go
  // on into another datagram.
  EXPECT_EQ(socket.ReadQueued(bytes, &sender), 4u) << "one datagram at a time";
  EXPECT_EQ(sender, kLoopback);
  EXPECT_EQ(socket.QueuedBytes, 0u);
}

// Anyone on the LAN may flood the broadcast port: the queue keeps a bounded number of
// datagrams, each at its own size, and drops the oldest, counting them.
TEST_F(BroadcastTest, AFloodKeepsTheNewestDatagramsWithinTheBound) {
  OpenOnLoopback(true);
  constexpr uint32_t kExtra = 300;
  const net::SocketHandle sender = net::Socket(net::SocketType::kDatagram);
  uint64_t newestBytes = 0;  // what the last kMaxQueuedDatagrams hold
  for (uint32_t i = 0; i < kMaxQueuedDatagrams + kExtra; ++i) {
    // Numbered, and of lengths 4 to 67, so that the bytes show each datagram's own size.
    std::string datagram(4 + i % 64, 'x');
    // The first four bytes carry the number, which is why no datagram is shorter than 4. The
    // length is 4 for i = 0, 67 for i = 63, and 4 again for i = 64.
    std::memcpy(datagram.data(), &i, sizeof i);
    ASSERT_EQ(net::SendTo(sender, datagram.data(), datagram.size(), net::MakeSocketAddress(kLoopback, port)),
              static_cast<int>(datagram.size()));
    // One at a time, so that the kernel's own buffer never overflows.
    ASSERT_TRUE(Signalled(socket.DataEvent())) << "datagram " << i;
    // Numbers 0 to 299 are pushed out, so only the bytes from kExtra on are still queued at the
    // end.
    if (i >= kExtra) newestBytes += datagram.size();
  }
  net::CloseSocket(sender);
  // The counts are checked before TakeBlock, which removes a datagram and its bytes.
  EXPECT_EQ(socket.QueuedBlockCount(), kMaxQueuedDatagrams);
  EXPECT_EQ(socket.DroppedDatagrams, kExtra);
  EXPECT_EQ(socket.QueuedBytes, newestBytes);
  std::unique_ptr<ReceivedBlock> oldest = socket.TakeBlock();
  ASSERT_NE(oldest, nullptr);
  uint32_t number = 0;
  std::memcpy(&number, oldest->ReadPosition, sizeof number);
  EXPECT_EQ(number, kExtra) << "the oldest went first";
}

TEST_F(BroadcastTest, ConnectionResetDoesNotStopTheReader) {
  OpenOnLoopback(false);
  // Set before the reader starts, so that its first receive meets the error. On a datagram socket
  // a reset only reports that an earlier send found no listener, so the reader has to carry on.
  platform::testing::FailNext(platform::testing::Operation::kRecv, platform::kWsaConnectionReset);
  ASSERT_TRUE(socket.ResumeReader());
  SendToSocket("after reset");
  ASSERT_TRUE(Signalled(socket.DataEvent()));
  EXPECT_EQ(socket.State, kStateListening);
  EXPECT_EQ(socket.ReaderRun, kWorkerRunning);
  // A timeout of 0 only looks. By now the datagram has arrived, so the reader is already past the
  // error.
  EXPECT_FALSE(Signalled(socket.FailEvent(), 0));
  uint8_t bytes[32];
  // 11 is the length of "after reset".
  EXPECT_EQ(socket.ReadQueued(bytes), 11u);
}

TEST_F(BroadcastTest, ReaderThatStopsSignalsFailureAndTheSocketCanBeRebuilt) {
  OpenOnLoopback(false);
  // Taken before the reader starts, so the wait below uses the event that belonged to this run.
  EventHandle fail = socket.FailEvent();
  // Unlike a reset, this error ends the reader.
  platform::testing::FailNext(platform::testing::Operation::kRecv, platform::kWsaNetworkDown);
  ASSERT_TRUE(socket.ResumeReader());
  ASSERT_TRUE(Signalled(fail));
  // The state falls back to created, not closed: the owner still has to call CloseBroadcast, and
  // Create refuses a socket that is already created.
  EXPECT_EQ(socket.State, kStateCreated);
  EXPECT_NE(socket.Handle, net::kInvalidSocket) << "the handle stays";
  EXPECT_EQ(socket.LastError, platform::kWsaNetworkDown);

  // The owner's rebuild: close, make and open again on the same port.
  const uint16_t oldPort = port;
  ASSERT_TRUE(socket.CloseBroadcast());
  ASSERT_TRUE(socket.Create());
  // Opening the old port again also shows that the close released it.
  ASSERT_TRUE(socket.Open(oldPort, 0)) << socket.LastError;
  ASSERT_TRUE(socket.ResumeReader());
  SendToSocket("back");
  EXPECT_TRUE(Signalled(socket.DataEvent()));
}

// --- Two network namespaces --------------------------------------------------------

constexpr const char* kRoleSetting = "RL_TRANSPORT_BROADCAST_ROLE";
// Fixed, so that both probes know it without exchanging it. Each runs in its own namespace, so
// they do not collide.
constexpr uint16_t kProbePort = 48955;

// A datagram has no terminating NUL, so the length sets the end.
std::string TextOf(const ReceivedBlock& block) {
  return std::string(reinterpret_cast<const char*>(block.ReadPosition), block.Length);
}

// Runs as a child inside a namespace, a copy of this binary that main() sends here
// instead of to the tests. "answer": waits for one "hello" and broadcasts "ack" back.
// "call:ADDRESS": broadcasts "hello" until "ack" comes from ADDRESS. The exit status is
// 1 when a step failed.
int RunProbe(const std::string& role) {
  CMulticastSocket socket;
  if (!socket.Create() || !socket.Open(kProbePort, 0)) {
    std::printf("failed open %d\n", static_cast<int>(socket.LastError));
    return 1;
  }
  // The parent test finds the probe's lines by their first word and compares some in full, so
  // these texts and the test must change together.
  std::printf("dest %s\n", net::FormatAddress(socket.RemoteAddress().address).c_str());
  if (!socket.ResumeReader()) return 1;
  for (int i = 0; i < 1000 && !socket.PeerKnown; ++i) platform::Sleep(5);
  EventHandle data = socket.DataEvent();
  if (role == "answer") {
    std::printf("ready\n");
    // Output to a pipe is buffered; without the flush the parent would wait for "ready" while this
    // process waits for a caller.
    std::fflush(stdout);
    // Up to 30 s: under a loaded machine the caller may take long to start.
    for (int waits = 0; waits < 300; ++waits) {
      if (!Signalled(data, 100)) continue;
      while (auto block = socket.TakeBlock()) {
        if (TextOf(*block) != "hello") continue;
        std::printf("got %s hello\n", net::FormatAddress(block->Sender).c_str());
        std::fflush(stdout);
        // A datagram can be lost, and this process ends afterwards, so the answer goes out five
        // times, 20 ms apart.
        for (int i = 0; i < 5; ++i) {
          socket.Send("ack", 3);
          platform::Sleep(20);
        }
        return 0;
      }
    }
    std::printf("none\n");
  } else if (role.rfind("call:", 0) == 0) {
    uint32_t peer = 0;
    if (!net::ParseAddress(role.substr(5), &peer)) return 1;
    // Each round sends "hello" again and then waits up to 100 ms, so a lost datagram costs one
    // round.
    for (int attempt = 0; attempt < 300; ++attempt) {
      if (socket.Send("hello", 5) != 5) {
        std::printf("failed send %d\n", static_cast<int>(socket.LastError));
        return 1;
      }
      if (!Signalled(data, 100)) continue;
      while (auto block = socket.TakeBlock()) {
        // The queue can also hold this probe's own broadcast, so both the text and the sender must
        // match.
        if (TextOf(*block) == "ack" && block->Sender == peer) {
          std::printf("acked %s\n", net::FormatAddress(block->Sender).c_str());
          std::fflush(stdout);
          return 0;
        }
      }
    }
    // Running out of attempts still ends with status 0; the parent notices it by the missing
    // "acked" line.
    std::printf("unanswered\n");
  }
  std::fflush(stdout);
  return 0;
}

// Passes over lines with other prefixes. The 40-second wait outlasts the probe's own 30 seconds,
// so a probe that gives up can still report and end first.
bool ReadUntil(platform::ChildProcess& child, const std::string& prefix, std::string* line) {
  while (child.ReadLine(line, 40000)) {
    if (line->rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST(BroadcastNamespaces, DiscoveryBroadcastCrossesBetweenTwoHosts) {
  std::string whyNot;
  auto network = netlab::Network::Create({.hosts = 2}, &whyNot);
  // Making namespaces needs rights that a machine may not grant, so the test is skipped there
  // instead of failing.
  if (network == nullptr) GTEST_SKIP() << "cannot make network namespaces here: " << whyNot;
  const auto& hosts = network->hosts();
  // Both probes are this same binary; the role in their environment makes main() call RunProbe.
  const std::vector<std::string> probe = {platform::CurrentExecutablePath()};
  auto answerer = network->Run(1, probe, {{kRoleSetting, "answer"}});
  ASSERT_NE(answerer, nullptr);
  std::string line;
  ASSERT_TRUE(ReadUntil(*answerer, "dest", &line));
  EXPECT_EQ(line, "dest " + network->broadcastText()) << "chose the namespace's own interface";
  // The caller starts only after this line, when the answerer's port is open and its reader has
  // started.
  ASSERT_TRUE(ReadUntil(*answerer, "ready", &line));

  auto caller = network->Run(0, probe, {{kRoleSetting, "call:" + hosts[1].addressText}});
  ASSERT_NE(caller, nullptr);
  ASSERT_TRUE(ReadUntil(*caller, "acked", &line)) << line;
  EXPECT_EQ(line, "acked " + hosts[1].addressText);
  ASSERT_TRUE(ReadUntil(*answerer, "got", &line)) << line;
  // The sender must be host 0's own address, which shows that the datagram crossed from the other
  // namespace.
  EXPECT_EQ(line, "got " + hosts[0].addressText + " hello");
  int status = -1;
  EXPECT_TRUE(caller->Wait(kPatienceMs, &status));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(answerer->Wait(kPatienceMs, &status));
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace peer_transport

// The transport tests' one main(): a copy of the binary started as a probe runs the probe.
int main(int argc, char** argv) {
  // Looked up before GoogleTest starts: a probe that ran the tests would start further probes.
  if (const char* role = std::getenv(peer_transport::kRoleSetting)) return peer_transport::RunProbe(role);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
