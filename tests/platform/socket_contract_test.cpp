// The socket contract every backend must keep: Windows Sockets error numbers, wake-up
// of blocked calls by a close from another thread, and handles that are never reused.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"

namespace {

namespace net = platform::net;
using net::SocketHandle;

const uint32_t kLoopback = net::MakeAddress(127, 0, 0, 1);

// A socket bound to port 0 on loopback; the port the system chose is `port`.
struct BoundSocket {
  SocketHandle handle = net::kInvalidSocket;
  uint16_t port = 0;

  explicit BoundSocket(net::SocketType type) {
    handle = net::Socket(type);
    EXPECT_NE(handle, net::kInvalidSocket);
    EXPECT_EQ(net::Bind(handle, net::MakeSocketAddress(kLoopback, 0)), 0);
    net::SocketAddressV4 local;
    EXPECT_EQ(net::GetSockName(handle, &local), 0);
    port = net::NetworkToHost16(local.port);
  }
  ~BoundSocket() {
    if (handle != net::kInvalidSocket) net::CloseSocket(handle);
  }
};

// Runs `call` on a thread, closes or shuts the socket from here once the call is
// blocked, and checks the call returned within a bound.
template <typename Call>
int ResultAfterWake(Call call, SocketHandle socket, bool shutdownInstead) {
  std::atomic<int> result{12345};
  std::atomic<int> error{0};
  auto started = platform::Event::Create(platform::ResetMode::kManual, false);
  auto thread = platform::Thread::Create([&] {
    started->Set();
    result = call();
    error = net::LastSocketError();
    return 0u;
  });
  EXPECT_EQ(started->Wait(5000), platform::kWaitObject0);
  // The call is about to block; a wake that comes before it blocks must work as well.
  platform::Sleep(30);
  uint64_t before = platform::TickCount64();
  if (shutdownInstead) {
    net::Shutdown(socket, net::ShutdownHow::kBoth);
  } else {
    EXPECT_EQ(net::CloseSocket(socket), 0);
  }
  EXPECT_EQ(thread->Wait(2000), platform::kWaitObject0) << "the blocked call did not return";
  EXPECT_LT(platform::TickCount64() - before, 2000u);
  return result < 0 ? -error : result.load();
}

TEST(SocketWake, CloseEndsABlockedStreamRecv) {
  BoundSocket listener(net::SocketType::kStream);
  ASSERT_EQ(net::Listen(listener.handle, 4), 0);
  SocketHandle client = net::Socket(net::SocketType::kStream);
  ASSERT_EQ(net::Connect(client, net::MakeSocketAddress(kLoopback, listener.port)), 0);
  SocketHandle server = net::Accept(listener.handle, nullptr);
  ASSERT_NE(server, net::kInvalidSocket);
  char buffer[16];
  int result = ResultAfterWake([&] { return net::Recv(client, buffer, sizeof buffer); }, client, false);
  EXPECT_EQ(result, -platform::kWsaInterrupted);
  net::CloseSocket(server);
}

TEST(SocketWake, ShutdownEndsABlockedStreamRecvWithZero) {
  BoundSocket listener(net::SocketType::kStream);
  ASSERT_EQ(net::Listen(listener.handle, 4), 0);
  SocketHandle client = net::Socket(net::SocketType::kStream);
  ASSERT_EQ(net::Connect(client, net::MakeSocketAddress(kLoopback, listener.port)), 0);
  SocketHandle server = net::Accept(listener.handle, nullptr);
  char buffer[16];
  int result = ResultAfterWake([&] { return net::Recv(client, buffer, sizeof buffer); }, client, true);
  EXPECT_EQ(result, 0);
  net::CloseSocket(client);
  net::CloseSocket(server);
}

TEST(SocketWake, CloseEndsABlockedAccept) {
  BoundSocket listener(net::SocketType::kStream);
  ASSERT_EQ(net::Listen(listener.handle, 4), 0);
  int result = ResultAfterWake(
      [&] { return static_cast<int>(net::Accept(listener.handle, nullptr) == net::kInvalidSocket ? -1 : 0); },
      listener.handle, false);
  listener.handle = net::kInvalidSocket;
  EXPECT_EQ(result, -platform::kWsaInterrupted);
}

// Rounds of two connections on one listener, each round with an acceptor thread of its
// own: the first connection is made while that thread starts and calls Accept, so the
// two race and may meet inside the system; the second comes once the thread waits in
// Accept, so only a wake-up can take it. Whichever way a race went, every connection
// after it must be accepted. The round that lost a connection and which one, or "".
std::string RaceAcceptRounds(int rounds) {
  BoundSocket listener(net::SocketType::kStream);
  if (net::Listen(listener.handle, 4) != 0) return "listen failed";
  const net::SocketAddressV4 address = net::MakeSocketAddress(kLoopback, listener.port);
  auto accepted = platform::Event::Create(platform::ResetMode::kAuto, false);
  for (int round = 0; round < rounds; ++round) {
    auto acceptor = platform::Thread::Create([&] {
      for (int connection = 0; connection < 2; ++connection) {
        SocketHandle server = net::Accept(listener.handle, nullptr);
        if (server == net::kInvalidSocket) break;
        net::CloseSocket(server);
        accepted->Set();
      }
      return 0u;
    });
    std::string lost;
    SocketHandle raced = net::Socket(net::SocketType::kStream);
    SocketHandle next = net::Socket(net::SocketType::kStream);
    if (net::Connect(raced, address) != 0 || accepted->Wait(5000) != platform::kWaitObject0) {
      lost = "its first connection was never accepted";
    } else if (net::Connect(next, address) != 0 || accepted->Wait(5000) != platform::kWaitObject0) {
      lost = "its second connection was never accepted";
    }
    net::CloseSocket(raced);
    net::CloseSocket(next);
    if (lost.empty() && acceptor->Wait(5000) == platform::kWaitObject0) continue;
    // The close ends the Accept that never returned, so the thread ends before the
    // listener and the event it uses go.
    net::CloseSocket(listener.handle);
    listener.handle = net::kInvalidSocket;
    acceptor->Wait(5000);
    return "round " + std::to_string(round + 1) + ": " + (lost.empty() ? "its acceptor did not end" : lost);
  }
  return "";
}

// Several listeners at once, as a loaded machine would: the race is rare on an idle one.
TEST(SocketWake, AcceptTakesTheConnectionAfterOneThatRacedIt) {
  constexpr int kListeners = 4;
  constexpr int kRounds = 50;
  std::string lost[kListeners];
  std::vector<std::unique_ptr<platform::Thread>> racers;
  for (int i = 0; i < kListeners; ++i) {
    racers.push_back(platform::Thread::Create([&lost, i] {
      lost[i] = RaceAcceptRounds(kRounds);
      return 0u;
    }));
  }
  for (int i = 0; i < kListeners; ++i) {
    EXPECT_EQ(racers[i]->Wait(60000), platform::kWaitObject0);
    EXPECT_EQ(lost[i], "") << "listener " << i + 1;
  }
}

TEST(SocketWake, CloseAndShutdownEndABlockedRecvFrom) {
  for (bool shutdownInstead : {false, true}) {
    BoundSocket datagram(net::SocketType::kDatagram);
    char buffer[16];
    net::SocketAddressV4 sender;
    int result = ResultAfterWake(
        [&] { return net::RecvFrom(datagram.handle, buffer, sizeof buffer, &sender); },
        datagram.handle, shutdownInstead);
    if (!shutdownInstead) {
      datagram.handle = net::kInvalidSocket;
    }
    EXPECT_EQ(result, shutdownInstead ? 0 : -platform::kWsaInterrupted) << shutdownInstead;
  }
}

// A connected stream pair on loopback.
struct StreamPair {
  BoundSocket listener{net::SocketType::kStream};
  SocketHandle client = net::kInvalidSocket;
  SocketHandle server = net::kInvalidSocket;

  StreamPair() {
    EXPECT_EQ(net::Listen(listener.handle, 4), 0);
    client = net::Socket(net::SocketType::kStream);
    EXPECT_EQ(net::Connect(client, net::MakeSocketAddress(kLoopback, listener.port)), 0);
    server = net::Accept(listener.handle, nullptr);
    EXPECT_NE(server, net::kInvalidSocket);
  }
  ~StreamPair() {
    net::CloseSocket(client);  // fails harmlessly when a test closed it already
    net::CloseSocket(server);
  }
};

// More than the loopback buffers of both ends hold, so a Send of it blocks until the
// peer reads.
std::vector<char> MoreThanTheBuffersHold() { return std::vector<char>(32u << 20, 'x'); }

TEST(SocketWake, CloseEndsABlockedSend) {
  StreamPair pair;
  std::vector<char> bytes = MoreThanTheBuffersHold();
  int result = ResultAfterWake([&] { return net::Send(pair.client, bytes.data(), bytes.size()); },
                               pair.client, false);
  EXPECT_EQ(result, -platform::kWsaInterrupted);
}

// One thread waits to receive while another waits to send on the same socket: each
// must see the readiness meant for it, however the two waits interleave.
TEST(SocketWake, ABlockedRecvAndABlockedSendOnOneSocketBothFinish) {
  StreamPair pair;
  std::vector<char> bytes = MoreThanTheBuffersHold();
  std::atomic<int> received{0};
  std::atomic<int> sent{0};
  auto receiver = platform::Thread::Create([&] {
    char byte = 0;
    received = net::Recv(pair.client, &byte, 1);
    return 0u;
  });
  auto sender = platform::Thread::Create([&] {
    sent = net::Send(pair.client, bytes.data(), bytes.size());
    return 0u;
  });
  // The far end drains everything in small pieces, then answers; a send that stalls
  // ends the draining after a while instead of hanging the test.
  EXPECT_EQ(net::SetReceiveTimeout(pair.server, 10000), 0);
  std::size_t drained = 0;
  std::vector<char> piece(64 * 1024);
  while (drained < bytes.size()) {
    int count = net::Recv(pair.server, piece.data(), piece.size());
    if (count <= 0) break;
    drained += static_cast<std::size_t>(count);
  }
  EXPECT_EQ(drained, bytes.size());
  char answer = 'a';
  EXPECT_EQ(net::Send(pair.server, &answer, 1), 1);
  EXPECT_EQ(sender->Wait(10000), platform::kWaitObject0) << "the send did not finish";
  EXPECT_EQ(receiver->Wait(10000), platform::kWaitObject0) << "the receive did not finish";
  EXPECT_EQ(sent.load(), static_cast<int>(bytes.size()));
  EXPECT_EQ(received.load(), 1);
  // Whatever hangs is woken, so that the threads can be waited for.
  net::CloseSocket(pair.client);
  sender->Wait(platform::kInfinite);
  receiver->Wait(platform::kInfinite);
}

TEST(SocketHandles, AreNeverReused) {
  SocketHandle first = net::Socket(net::SocketType::kStream);
  ASSERT_NE(first, net::kInvalidSocket);
  ASSERT_EQ(net::CloseSocket(first), 0);
  SocketHandle second = net::Socket(net::SocketType::kStream);
  EXPECT_NE(second, first);
  char byte = 0;
  EXPECT_EQ(net::Send(first, &byte, 1), net::kSocketError);
  EXPECT_EQ(net::LastSocketError(), platform::kWsaNotSocket);
  EXPECT_EQ(net::CloseSocket(first), net::kSocketError);
  EXPECT_EQ(net::LastSocketError(), platform::kWsaNotSocket);
  net::CloseSocket(second);
}

// A listener whose queue of unaccepted connections is full takes no more: the next
// attempt gets no answer at all, as from an address where nobody is, and ends at its
// time-out.
TEST(SocketConnect, AnAttemptThatGetsNoAnswerEndsAtItsTimeOut) {
  BoundSocket full(net::SocketType::kStream);
  ASSERT_EQ(net::Listen(full.handle, 0), 0);
  const net::SocketAddressV4 target = net::MakeSocketAddress(kLoopback, full.port);
  std::vector<SocketHandle> clients;
  bool unanswered = false;
  // The queue holds a connection or two, as the system decides; the first attempt that
  // times out has met the full queue.
  for (int attempt = 0; attempt < 8 && !unanswered; ++attempt) {
    clients.push_back(net::Socket(net::SocketType::kStream));
    const uint64_t before = platform::TickCount64();
    if (net::Connect(clients.back(), target, 300) == 0) continue;
    EXPECT_EQ(net::LastSocketError(), platform::kWsaTimedOut);
    const uint64_t waited = platform::TickCount64() - before;
    EXPECT_GE(waited, 250u);
    EXPECT_LT(waited, 5000u);
    unanswered = true;
  }
  EXPECT_TRUE(unanswered) << "every attempt was answered";
  for (SocketHandle client : clients) net::CloseSocket(client);
}

// A peer that reads nothing: once the system's buffers are full, a send with a time-out
// fails instead of waiting for ever.
TEST(SocketSend, ASendThatCanHandOverNothingEndsAtItsTimeOut) {
  BoundSocket listener(net::SocketType::kStream);
  ASSERT_EQ(net::Listen(listener.handle, 4), 0);
  SocketHandle client = net::Socket(net::SocketType::kStream);
  ASSERT_EQ(net::Connect(client, net::MakeSocketAddress(kLoopback, listener.port)), 0);
  SocketHandle server = net::Accept(listener.handle, nullptr);
  ASSERT_NE(server, net::kInvalidSocket);
  ASSERT_EQ(net::SetSendTimeout(client, 300), 0);
  // More than any loopback buffers hold.
  const std::vector<uint8_t> bytes(64u << 20, 0x5A);
  const uint64_t before = platform::TickCount64();
  EXPECT_EQ(net::Send(client, bytes.data(), bytes.size()), net::kSocketError);
  EXPECT_EQ(net::LastSocketError(), platform::kWsaTimedOut);
  EXPECT_LT(platform::TickCount64() - before, 20000u);
  net::CloseSocket(client);
  net::CloseSocket(server);
}

TEST(SocketErrors, AreWindowsSocketsNumbers) {
  // A refused connection: a port that was just bound and closed again.
  uint16_t closedPort = 0;
  {
    BoundSocket probe(net::SocketType::kStream);
    closedPort = probe.port;
  }
  SocketHandle client = net::Socket(net::SocketType::kStream);
  EXPECT_EQ(net::Connect(client, net::MakeSocketAddress(kLoopback, closedPort)), net::kSocketError);
  EXPECT_EQ(net::LastSocketError(), platform::kWsaConnectionRefused);
  net::CloseSocket(client);

  BoundSocket taken(net::SocketType::kStream);
  ASSERT_EQ(net::Listen(taken.handle, 1), 0);
  SocketHandle second = net::Socket(net::SocketType::kStream);
  EXPECT_EQ(net::Bind(second, net::MakeSocketAddress(kLoopback, taken.port)), net::kSocketError);
  EXPECT_EQ(net::LastSocketError(), platform::kWsaAddressInUse);
  net::CloseSocket(second);

  SocketHandle unconnected = net::Socket(net::SocketType::kStream);
  char byte = 1;
  EXPECT_EQ(net::Send(unconnected, &byte, 1), net::kSocketError);
  EXPECT_EQ(net::LastSocketError(), platform::kWsaNotConnected);
  net::CloseSocket(unconnected);

  {
    StreamPair pair;
    ASSERT_EQ(net::Shutdown(pair.client, net::ShutdownHow::kSend), 0);
    EXPECT_EQ(net::Send(pair.client, &byte, 1), net::kSocketError);
    EXPECT_EQ(net::LastSocketError(), platform::kWsaShutdown);
  }

  SocketHandle timed = net::Socket(net::SocketType::kDatagram);
  ASSERT_EQ(net::Bind(timed, net::MakeSocketAddress(kLoopback, 0)), 0);
  ASSERT_EQ(net::SetReceiveTimeout(timed, 20), 0);
  net::SocketAddressV4 sender;
  EXPECT_EQ(net::RecvFrom(timed, &byte, 1, &sender), net::kSocketError);
  EXPECT_EQ(net::LastSocketError(), platform::kWsaTimedOut);
  net::CloseSocket(timed);

  std::vector<uint32_t> addresses;
  EXPECT_EQ(net::ResolveIPv4("no-such-host.invalid", &addresses), platform::kWsaHostNotFound);
}

// Address reuse lets a listener take its port again while the connections it accepted
// wait out their close, but never takes a port another socket listens on, even from
// one that asks for reuse as well.
TEST(SocketOptions, ReuseAddressRebindsALingeringPortButNotALiveOne) {
  auto reusingListener = [](uint16_t port) {
    SocketHandle listener = net::Socket(net::SocketType::kStream);
    EXPECT_EQ(net::SetReuseAddress(listener, true), 0);
    if (net::Bind(listener, net::MakeSocketAddress(kLoopback, port)) != 0 || net::Listen(listener, 4) != 0) {
      net::CloseSocket(listener);
      return net::kInvalidSocket;
    }
    return listener;
  };
  SocketHandle first = reusingListener(0);
  ASSERT_NE(first, net::kInvalidSocket);
  net::SocketAddressV4 local;
  ASSERT_EQ(net::GetSockName(first, &local), 0);
  const uint16_t port = net::NetworkToHost16(local.port);
  SocketHandle client = net::Socket(net::SocketType::kStream);
  ASSERT_EQ(net::Connect(client, net::MakeSocketAddress(kLoopback, port)), 0);
  SocketHandle server = net::Accept(first, nullptr);
  ASSERT_NE(server, net::kInvalidSocket);
  // The accepting side closes first, so its end lingers on the listener's port.
  net::CloseSocket(server);
  char byte = 0;
  EXPECT_EQ(net::Recv(client, &byte, 1), 0);
  net::CloseSocket(client);
  net::CloseSocket(first);

  SocketHandle again = reusingListener(port);
  EXPECT_NE(again, net::kInvalidSocket) << "a lingering connection kept the port";
  SocketHandle thief = net::Socket(net::SocketType::kStream);
  ASSERT_EQ(net::SetReuseAddress(thief, true), 0);
  EXPECT_EQ(net::Bind(thief, net::MakeSocketAddress(kLoopback, port)), net::kSocketError);
  EXPECT_EQ(net::LastSocketError(), platform::kWsaAddressInUse);
  net::CloseSocket(thief);
  net::CloseSocket(again);
}

TEST(SocketErrors, TranslationTable) {
  EXPECT_EQ(platform::TranslateNativeError(0), 0);
  // Unknown native errors stay recognisable rather than turning into a valid number.
  EXPECT_EQ(platform::TranslateNativeError(100000), 0x20000000 | 100000);
}

TEST(FaultInjection, MakesTheNextCallFail) {
  platform::testing::FailNext(platform::testing::Operation::kSocket, platform::kWsaTooManySockets);
  EXPECT_EQ(net::Socket(net::SocketType::kDatagram), net::kInvalidSocket);
  EXPECT_EQ(net::LastSocketError(), platform::kWsaTooManySockets);
  SocketHandle handle = net::Socket(net::SocketType::kDatagram);
  EXPECT_NE(handle, net::kInvalidSocket);
  net::CloseSocket(handle);
  platform::testing::ClearFaults();
}

TEST(Datagram, RoundTripReportsTheSender) {
  BoundSocket receiver(net::SocketType::kDatagram);
  BoundSocket sender(net::SocketType::kDatagram);
  const char message[] = "hello";
  ASSERT_EQ(net::SendTo(sender.handle, message, 5, net::MakeSocketAddress(kLoopback, receiver.port)), 5);
  char buffer[16] = {};
  net::SocketAddressV4 from;
  ASSERT_EQ(net::RecvFrom(receiver.handle, buffer, sizeof buffer, &from), 5);
  EXPECT_EQ(std::memcmp(buffer, message, 5), 0);
  EXPECT_EQ(from.address, kLoopback);
  EXPECT_EQ(net::NetworkToHost16(from.port), sender.port);
  // A datagram larger than the buffer fails as on Windows.
  ASSERT_EQ(net::SendTo(sender.handle, message, 5, net::MakeSocketAddress(kLoopback, receiver.port)), 5);
  EXPECT_EQ(net::RecvFrom(receiver.handle, buffer, 2, &from), net::kSocketError);
  EXPECT_EQ(net::LastSocketError(), platform::kWsaMessageSize);
}

TEST(AddressTable, IsSortedAscendingByAddress) {
  std::vector<net::AddressRow> rows;
  ASSERT_EQ(net::AddressTable(&rows), 0);
  ASSERT_FALSE(rows.empty());
  bool sawLoopback = false;
  for (size_t index = 0; index < rows.size(); ++index) {
    sawLoopback = sawLoopback || rows[index].address == kLoopback;
    if (index > 0) {
      EXPECT_LE(net::NetworkToHost32(rows[index - 1].address), net::NetworkToHost32(rows[index].address));
    }
  }
  EXPECT_TRUE(sawLoopback);
}

TEST(AddressTable, HostAddressesSkipLoopbackAndKeepTableOrder) {
  using net::AddressRow;
  std::vector<AddressRow> table = {
      {net::MakeAddress(192, 168, 10, 20), net::MakeAddress(255, 255, 255, 0), 2},
      {net::MakeAddress(127, 0, 1, 1), net::MakeAddress(255, 0, 0, 0), 1},
      {net::MakeAddress(10, 1, 2, 3), net::MakeAddress(255, 0, 0, 0), 3},
  };
  platform::testing::SetAddressTable(table);
  std::vector<AddressRow> rows;
  ASSERT_EQ(net::AddressTable(&rows), 0);
  ASSERT_EQ(rows.size(), 3u);
  std::vector<uint32_t> addresses;
  ASSERT_EQ(net::HostAddresses(&addresses), 0);
  platform::testing::SetAddressTable(std::nullopt);
  // The override returns rows as given; the real table is sorted by the backend.
  EXPECT_EQ(addresses, (std::vector<uint32_t>{net::MakeAddress(192, 168, 10, 20),
                                              net::MakeAddress(10, 1, 2, 3)}));
}

TEST(Addresses, ParseFormatAndLoopback) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"127.0.0.1", true},  {"10.1.2.3", true}, {"255.255.255.255", true},
               {"256.0.0.1", false}, {"1.2.3", false},   {"1.2.3.4.5", false},
               {"01.2.3.4x", false}, {"", false},        {" 1.2.3.4", false}};
  for (const Case& c : cases) {
    uint32_t address = 0;
    EXPECT_EQ(net::ParseAddress(c.text, &address), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(net::FormatAddress(address), c.text);
    }
  }
  EXPECT_TRUE(net::IsLoopback(net::MakeAddress(127, 0, 1, 1)));
  EXPECT_FALSE(net::IsLoopback(net::MakeAddress(128, 0, 0, 1)));
  EXPECT_EQ(net::MakeAddress(1, 2, 3, 4), net::HostToNetwork32(0x01020304u));
}

}  // namespace
