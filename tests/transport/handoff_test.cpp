// The TCP listener and its accept hand-off: the port-named events, an engine that takes
// the connection at once or after back-offs, one that backs off ten times or never
// answers, and the listener's own ends.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "peer_transport/tcp_socket.h"
#include "platform/fault_injection.h"
#include "platform/time.h"
#include "transport_support.h"

namespace peer_transport {
namespace {

using namespace transport_test;
using platform::Event;
using platform::EventHandle;
using platform::ResetMode;

class HandOffTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::testing::ClearFaults(); }

  // Listens on all interfaces, at an ephemeral port unless one is given; `start` lets
  // the acceptor run.
  void StartListener(bool start = true, uint16_t fixed = 0) {
    ASSERT_TRUE(listener.Create());
    ASSERT_TRUE(listener.Listen(fixed)) << listener.LastError;
    EXPECT_EQ(listener.State, kStateListening);
    port = PortOf(listener.Handle);
    ASSERT_NE(port, 0);
    listener.SetFailEvent(fail);
    if (start) {
      ASSERT_TRUE(listener.ResumeAcceptor());
    }
  }

  // What the engine does when it takes the offered connection.
  std::unique_ptr<CTcpSocket> Take() {
    auto connection = std::make_unique<CTcpSocket>();
    EXPECT_TRUE(connection->Adopt(listener.AcceptedHandle, connectionClosed));
    connection->FinishAdopt(listener);
    return connection;
  }

  CTcpSocket listener;
  uint16_t port = 0;
  EventHandle fail = Event::Create(ResetMode::kAuto, false);
  EventHandle connectionClosed = Event::Create(ResetMode::kAuto, false);
};

TEST_F(HandOffTest, EventsAreNamedByThePort) {
  const uint16_t fixed = FreePort(net::SocketType::kStream);
  ASSERT_TRUE(listener.Create());
  ASSERT_TRUE(listener.Listen(fixed));
  const std::string number = std::to_string(fixed);
  const std::pair<std::string, EventHandle> expected[] = {
      {"Socket_Accept" + number, listener.AcceptEvent()},
      {"Socket_Accepted" + number, listener.AcceptedEvent()},
      {"ListenSocketClose" + number, listener.CloseEvent()},
      {"ListenSocketBackoff" + number, listener.BackoffEvent()},
  };
  for (const auto& [name, event] : expected) {
    bool existed = false;
    EventHandle opened = Event::Create(ResetMode::kAuto, false, name, &existed);
    EXPECT_TRUE(existed) << name;
    EXPECT_EQ(opened, event) << name;
  }
  EXPECT_FALSE(listener.Listen(fixed));
  EXPECT_EQ(listener.LastError, platform::kWsaIsConnected);
  EXPECT_EQ(listener.Send("x", 1), -1);
  EXPECT_EQ(listener.LastError, platform::kWsaNotConnected);
}

TEST_F(HandOffTest, ConnectionTakenAtOnce) {
  StartListener();
  const net::SocketHandle client = ConnectTo(port);
  ASSERT_NE(client, net::kInvalidSocket);
  ASSERT_TRUE(Signalled(listener.AcceptEvent()));
  const net::SocketHandle handed = listener.AcceptedHandle;
  auto connection = Take();
  EXPECT_EQ(connection->State, kStateConnected);
  EXPECT_EQ(connection->PeerAddress, kLoopback);
  EXPECT_EQ(connection->ReceiveBufferSize, kAcceptedTcpBufferSize);
  EXPECT_EQ(connection->DataEvent()->name(),
            CTcpSocket::DataEventName(kLoopback, handed));

  ASSERT_EQ(net::Send(client, "details", 7), 7);
  ASSERT_TRUE(Signalled(connection->DataEvent()));
  uint8_t bytes[16];
  EXPECT_EQ(connection->ReadQueued(bytes), 7u);

  // The peer closes the adopted connection: its close event once, State 0.
  net::CloseSocket(client);
  ASSERT_TRUE(Signalled(connectionClosed));
  EXPECT_EQ(connection->State, kStateClosed);
  EXPECT_FALSE(Signalled(connectionClosed, 100));
}

// Names are shared by a whole Windows session: listeners on any free port must not all
// be "Socket_Accept0" and meet across processes.
TEST_F(HandOffTest, AListenerOnAnyFreePortNamesItsEventsByThePortItGot) {
  StartListener(false);
  bool existed = false;
  EventHandle opened = Event::Create(ResetMode::kAuto, false, "Socket_Accept" + std::to_string(port), &existed);
  EXPECT_TRUE(existed);
  EXPECT_EQ(opened, listener.AcceptEvent());
}

TEST_F(HandOffTest, ConnectionTakenAfterThreeBackoffsStaysOpen) {
  StartListener();
  const net::SocketHandle client = ConnectTo(port);
  ASSERT_TRUE(Signalled(listener.AcceptEvent()));
  const net::SocketHandle handed = listener.AcceptedHandle;
  for (int backoff = 0; backoff < 3; ++backoff) {
    listener.BackoffEvent()->Set();
    ASSERT_TRUE(Signalled(listener.AcceptEvent())) << "offered again after back-off " << backoff + 1;
    EXPECT_EQ(listener.AcceptedHandle, handed);
  }
  auto connection = Take();
  ASSERT_EQ(net::Send(client, "still here", 10), 10);
  EXPECT_TRUE(Signalled(connection->DataEvent()));
  net::CloseSocket(client);
}

TEST_F(HandOffTest, ConnectionClosedAfterTenBackoffs) {
  ScaledTime fast(1, 20);
  StartListener();
  const net::SocketHandle client = ConnectTo(port);
  for (int backoff = 0; backoff < 10; ++backoff) {
    ASSERT_TRUE(Signalled(listener.AcceptEvent())) << "offer " << backoff + 1;
    listener.BackoffEvent()->Set();
  }
  EXPECT_TRUE(PeerClosed(client));
  EXPECT_FALSE(Signalled(listener.AcceptEvent(), 0)) << "no eleventh offer";
  EXPECT_EQ(listener.AcceptedHandle, net::kInvalidSocket);
  net::CloseSocket(client);

  // The acceptor goes on with the next connection.
  const net::SocketHandle next = ConnectTo(port);
  ASSERT_TRUE(Signalled(listener.AcceptEvent()));
  auto connection = Take();
  EXPECT_EQ(connection->State, kStateConnected);
  net::CloseSocket(next);
}

TEST_F(HandOffTest, UnansweredConnectionClosedAfterTheWaitWithAcceptEventReset) {
  ScaledTime fast(1, 20);  // 150 ms instead of 3000 ms
  StartListener();
  const net::SocketHandle client = ConnectTo(port);
  // Nobody looks at AcceptEvent; the acceptor withdraws the offer on its own.
  EXPECT_TRUE(PeerClosed(client));
  EXPECT_FALSE(Signalled(listener.AcceptEvent(), 0));
  EXPECT_EQ(listener.AcceptedHandle, net::kInvalidSocket);
  net::CloseSocket(client);

  // A late answer to the withdrawn offer does not take the next connection.
  listener.AcceptedEvent()->Set();
  const net::SocketHandle next = ConnectTo(port);
  ASSERT_TRUE(Signalled(listener.AcceptEvent()));
  EXPECT_NE(listener.AcceptedHandle, net::kInvalidSocket);
  auto connection = Take();
  ASSERT_EQ(net::Send(next, "x", 1), 1);
  EXPECT_TRUE(Signalled(connection->DataEvent()));
  net::CloseSocket(next);
}

TEST_F(HandOffTest, OwnerClosingTheListenerEndsTheAcceptorQuietly) {
  StartListener();
  EventHandle closeEvent = listener.CloseEvent();
  EXPECT_EQ(listener.CloseAndNotify(), 0);
  EXPECT_TRUE(Signalled(closeEvent, 0));
  for (int i = 0; i < 1000 && listener.AcceptRun != kWorkerStopped; ++i) platform::Sleep(5);
  EXPECT_EQ(listener.AcceptRun, kWorkerStopped);
  EXPECT_FALSE(Signalled(fail, 0)) << "the owner's close is no failure";
}

TEST_F(HandOffTest, AcceptorThatFailsClosesTheListenerAndSignalsFailure) {
  // A known port, because the events are named by the port that Listen is given.
  StartListener(false, FreePort(net::SocketType::kStream));
  EventHandle accept = listener.AcceptEvent();
  platform::testing::FailNext(platform::testing::Operation::kAccept, platform::kWsaNetworkDown);
  ASSERT_TRUE(listener.ResumeAcceptor());
  ASSERT_TRUE(Signalled(fail));
  EXPECT_EQ(listener.State, kStateClosed);
  EXPECT_EQ(listener.AcceptEvent(), nullptr) << "the listener let go of its events";
  EXPECT_EQ(listener.BackoffEvent(), nullptr);

  // A listener made again on the port signals the events that the owner still holds.
  CTcpSocket again;
  ASSERT_TRUE(again.Create());
  ASSERT_TRUE(again.Listen(port)) << again.LastError;
  EXPECT_EQ(again.AcceptEvent(), accept);
}

TEST_F(HandOffTest, DestroyingTheListenerDuringAHandOffDoesNotWaitForIt) {
  auto owned = std::make_unique<CTcpSocket>();
  ASSERT_TRUE(owned->Create());
  ASSERT_TRUE(owned->Listen(0));
  const uint16_t ownedPort = PortOf(owned->Handle);
  EventHandle accept = owned->AcceptEvent();
  ASSERT_TRUE(owned->ResumeAcceptor());
  const net::SocketHandle client = ConnectTo(ownedPort);
  ASSERT_TRUE(Signalled(accept));
  const uint64_t start = platform::TickCount64();
  owned.reset();
  EXPECT_LT(platform::TickCount64() - start, 1000u) << "the hand-off would wait 3000 ms";
  EXPECT_TRUE(PeerClosed(client));
  net::CloseSocket(client);
}

}  // namespace
}  // namespace peer_transport
