// The engine's streams and listener on real TCP sockets over loopback: connecting and
// sending both ways, the accept hand-off as the engine answers it (adopt, refuse, back
// off), the close events, and a listener whose acceptor fails.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "binding_support.h"
#include "peer_socket_binding/socket_listener.h"
#include "peer_socket_binding/socket_stream.h"
#include "peer_socket_binding/socket_transport.h"
#include "peer_transport/socket_types.h"
#include "platform/errors.h"
#include "platform/fault_injection.h"

namespace peer_socket_binding {
namespace {

// Loopback answers at once; the bound only keeps a broken run from hanging.
constexpr uint32_t kConnectTimeoutMs = 5000;

using namespace binding_test;
using platform::Event;
using platform::EventHandle;
using platform::ResetMode;

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string Take(peer_engine::PeerStream& stream, std::size_t count) {
  std::vector<uint8_t> buffer(count);
  buffer.resize(stream.TakeQueued(buffer));
  return std::string(buffer.begin(), buffer.end());
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener = std::make_unique<SocketListener>();
    ASSERT_TRUE(listener->Listen(0, listenerFailed));
    port = listener->LocalPort();
    ASSERT_NE(port, 0);
    listener->StartAcceptor();
  }
  void TearDown() override { platform::testing::ClearFaults(); }

  // Takes the connection in hand-off as the engine does: adopt, store the data event,
  // answer the listener, then let the reader run.
  std::unique_ptr<peer_engine::PeerStream> Adopt(const EventHandle& closeEvent, const EventHandle& dataEvent) {
    if (!Signalled(listener->AcceptEvent())) return nullptr;
    auto stream = listener->AdoptPending(closeEvent);
    if (stream == nullptr) return nullptr;
    stream->SetDataEvent(dataEvent);
    listener->AcceptedEvent()->Set();
    stream->StartReader();
    return stream;
  }

  SocketTransport transport;
  std::unique_ptr<SocketListener> listener;
  uint16_t port = 0;
  EventHandle listenerFailed = Event::Create(ResetMode::kAuto, false);
  EventHandle clientClosed = Event::Create(ResetMode::kAuto, false);
  EventHandle serverClosed = Event::Create(ResetMode::kAuto, false);
  EventHandle clientData = Event::Create(ResetMode::kAuto, false);
  EventHandle serverData = Event::Create(ResetMode::kAuto, false);
};

TEST_F(StreamTest, ConnectedAndAdoptedStreamsCarryBytesBothWaysAndReportTheirCloses) {
  auto client = transport.Connect(kLoopback, port, clientClosed, kConnectTimeoutMs);
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(client->IsConnected());
  EXPECT_FALSE(client->IsClosed());
  EXPECT_EQ(client->PeerAddress(), kLoopback);

  ASSERT_TRUE(Signalled(listener->AcceptEvent()));
  uint32_t pendingPeer = 0;
  ASSERT_TRUE(listener->PendingPeerAddress(&pendingPeer));
  EXPECT_EQ(pendingPeer, kLoopback);
  EXPECT_NE(listener->PendingHandleValue(), net::kInvalidSocket);
  auto server = listener->AdoptPending(serverClosed);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(listener->PendingHandleValue(), net::kInvalidSocket) << "the handle left the hand-off";
  EXPECT_EQ(server->PeerAddress(), kLoopback);
  EXPECT_TRUE(server->IsConnected());
  server->SetDataEvent(serverData);
  listener->AcceptedEvent()->Set();
  server->StartReader();

  // Client to server.
  ASSERT_EQ(client->Send(Bytes("hello")), 5);
  ASSERT_TRUE(Signalled(serverData));
  ASSERT_TRUE(WaitUntil([&] { return server->QueuedBytes() == 5; }));
  EXPECT_EQ(Take(*server, 64), "hello");
  EXPECT_EQ(server->QueuedBytes(), 0u);

  // Server to client, in two separate receives, before the client has a data event:
  // storing the event then signals it, and one take reaches across both blocks and
  // leaves the rest of the second queued.
  ASSERT_EQ(server->Send(Bytes("abc")), 3);
  ASSERT_TRUE(WaitUntil([&] { return client->QueuedBytes() == 3; }));
  ASSERT_EQ(server->Send(Bytes("defgh")), 5);
  ASSERT_TRUE(WaitUntil([&] { return client->QueuedBytes() == 8; }));
  EXPECT_EQ(static_cast<SocketStream&>(*client).Socket().QueuedBlockCount(), 2u);
  client->SetDataEvent(clientData);
  EXPECT_TRUE(Signalled(clientData, 0)) << "queued bytes signal a newly stored event";
  EXPECT_EQ(Take(*client, 5), "abcde");
  EXPECT_EQ(client->QueuedBytes(), 3u);
  EXPECT_EQ(Take(*client, 64), "fgh");
  EXPECT_EQ(Take(*client, 64), "");

  // The engine closes its side: its own close event, and the peer's reader ends and
  // closes the other stream, which signals the other close event.
  client->CloseAndNotify();
  EXPECT_TRUE(Signalled(clientClosed, 0));
  EXPECT_TRUE(client->IsClosed());
  EXPECT_FALSE(client->IsConnected());
  ASSERT_TRUE(Signalled(serverClosed));
  EXPECT_TRUE(server->IsClosed());
  EXPECT_EQ(server->Send(Bytes("late")), -1);
  EXPECT_EQ(client->Send(Bytes("late")), -1);
}

TEST_F(StreamTest, AConnectionThePeerClosesSignalsTheCloseEventOnce) {
  const net::SocketHandle peer = ConnectTo(port);
  ASSERT_NE(peer, net::kInvalidSocket);
  auto server = Adopt(serverClosed, serverData);
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(net::Send(peer, "xy", 2), 2);
  ASSERT_TRUE(Signalled(serverData));
  net::Shutdown(peer, net::ShutdownHow::kBoth);
  net::CloseSocket(peer);
  ASSERT_TRUE(Signalled(serverClosed));
  EXPECT_TRUE(server->IsClosed());
  // Once the reader has ended, nothing is left that could signal again.
  peer_transport::CTcpSocket& socket = static_cast<SocketStream&>(*server).Socket();
  ASSERT_TRUE(WaitUntil([&] { return socket.ReaderRun == peer_transport::kWorkerStopped; }));
  EXPECT_FALSE(Signalled(serverClosed, 0)) << "signalled once";
  // Bytes that arrived before the close are still there for the engine.
  EXPECT_EQ(Take(*server, 64), "xy");
}

TEST_F(StreamTest, RefusedConnectionIsClosedAndBackedOffOneIsOfferedAgain) {
  const net::SocketHandle refused = ConnectTo(port);
  ASSERT_NE(refused, net::kInvalidSocket);
  ASSERT_TRUE(Signalled(listener->AcceptEvent()));
  listener->RefusePending();
  EXPECT_EQ(listener->AdoptPending(serverClosed), nullptr) << "a refused connection cannot be adopted";
  listener->RefusePending();  // a second refusal closes nothing more
  listener->AcceptedEvent()->Set();
  EXPECT_TRUE(PeerClosed(refused));
  net::CloseSocket(refused);

  // Backing off leaves the connection with the listener, which offers it again.
  const net::SocketHandle later = ConnectTo(port);
  ASSERT_NE(later, net::kInvalidSocket);
  ASSERT_TRUE(Signalled(listener->AcceptEvent()));
  listener->BackoffEvent()->Set();
  auto server = Adopt(serverClosed, serverData);
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(net::Send(later, "z", 1), 1);
  ASSERT_TRUE(Signalled(serverData));
  EXPECT_EQ(Take(*server, 8), "z");
  net::CloseSocket(later);
  EXPECT_TRUE(Signalled(serverClosed));
}

TEST_F(StreamTest, FailuresAreReportedAsTheEngineExpectsThem) {
  // A second listener on a busy port fails (the engine's start then reports the TCP
  // port), and so does a connection to a port where nobody listens.
  SocketListener second;
  EXPECT_FALSE(second.Listen(port, listenerFailed));
  EXPECT_EQ(second.AcceptEvent(), nullptr);
  second.CloseAndNotify();

  listener->CloseAndNotify();
  EXPECT_EQ(transport.Connect(kLoopback, port, clientClosed, kConnectTimeoutMs), nullptr);
  EXPECT_FALSE(Signalled(clientClosed, 0)) << "a failed attempt is no closed connection";
  // Once its acceptor has ended, nothing is left that could report a failure.
  ASSERT_TRUE(WaitUntil([&] { return listener->Socket().AcceptRun == peer_transport::kWorkerStopped; }));
  EXPECT_FALSE(Signalled(listenerFailed, 0)) << "a listener the owner closed has not failed";

  platform::testing::FailNext(platform::testing::Operation::kSocket, platform::kWsaTooManySockets);
  EXPECT_EQ(transport.Connect(kLoopback, port, clientClosed, kConnectTimeoutMs), nullptr);
}

TEST(Listener, AFailedAcceptorLeavesItsEventsValidAndTheNextListenerSignalsThem) {
  // A known port, because the listener names its events by the port it is given.
  const uint16_t port = FreePort(net::SocketType::kStream);
  EventHandle failed = Event::Create(ResetMode::kAuto, false);
  auto first = std::make_unique<SocketListener>();
  ASSERT_TRUE(first->Listen(port, failed));
  // What the engine's wait set holds.
  platform::Event* accept = first->AcceptEvent();
  platform::Event* close = first->CloseEvent();
  platform::testing::FailNext(platform::testing::Operation::kAccept, platform::kWsaNetworkDown);
  first->StartAcceptor();
  ASSERT_TRUE(Signalled(failed));
  EXPECT_EQ(first->Socket().AcceptEvent(), nullptr) << "the socket let go of its events";
  ASSERT_EQ(first->AcceptEvent(), accept);
  accept->Reset();  // still a live object

  // The engine makes a new listener before it lets go of the old one.
  auto again = std::make_unique<SocketListener>();
  ASSERT_TRUE(again->Listen(port, failed));
  EXPECT_EQ(again->AcceptEvent(), accept);
  EXPECT_EQ(again->CloseEvent(), close);
  first.reset();
  again->StartAcceptor();
  const net::SocketHandle client = ConnectTo(port);
  ASSERT_NE(client, net::kInvalidSocket);
  EXPECT_TRUE(Signalled(accept));
  again->RefusePending();
  again->AcceptedEvent()->Set();
  net::CloseSocket(client);
  platform::testing::ClearFaults();
}

}  // namespace
}  // namespace peer_socket_binding
