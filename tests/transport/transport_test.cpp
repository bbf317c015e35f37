// The socket bases and the TCP socket over loopback: error numbers, the reader's data
// path and its close, the secure base's seams, and destruction within its bounds.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "peer_transport/ce_secure_socket.h"
#include "peer_transport/ce_socket.h"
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

// Auto-reset and unsignalled at first, so one successful wait uses the signal up. The checks that
// an event is not signalled a second time rest on this.
EventHandle NewEvent() { return Event::Create(ResetMode::kAuto, false); }

// Takes up to 64 bytes at a time until `expected` bytes are gathered or a read returns 0. An empty
// queue ends the loop instead of being waited for, so callers first use QueuedAtLeast. The text
// can come back shorter than `expected`.
std::string ReadAll(SocketCore& socket, std::size_t expected) {
  std::string text;
  uint8_t chunk[64];
  while (text.size() < expected) {
    const std::size_t got = socket.ReadQueued(chunk);
    if (got == 0) break;
    text.append(reinterpret_cast<const char*>(chunk), got);
  }
  return text;
}

// Waits, bounded, until the socket has queued at least `bytes`.
bool QueuedAtLeast(const SocketCore& socket, uint32_t bytes) {
  // At most 1000 looks 5 ms apart, about five seconds. The comparison after the loop is made
  // afresh, so bytes that arrive during the last sleep still count.
  for (int i = 0; i < 1000 && socket.QueuedBytes < bytes; ++i) platform::Sleep(5);
  return socket.QueuedBytes >= bytes;
}

class TransportTest : public ::testing::Test {
 protected:
  // The faults live outside the fixture, so one that was armed but not used up would otherwise
  // strike a later test.
  void TearDown() override { platform::testing::ClearFaults(); }
};

TEST_F(TransportTest, ErrorNumbersBeforeAHandleExists) {
  CTcpSocket socket;
  ASSERT_TRUE(socket.SocketsReady);
  EXPECT_EQ(socket.State, kStateClosed);
  const char data[] = "x";
  EXPECT_EQ(socket.Send(data, 1), -1);
  EXPECT_EQ(socket.LastError, platform::kWsaNotConnected);
  // Address and port are valid here, so the missing handle is the only ground for refusal. Connect
  // and Listen report it as "not a socket", while Send reports "not connected".
  EXPECT_FALSE(socket.Connect(u"127.0.0.1", 80));
  EXPECT_EQ(socket.LastError, platform::kWsaNotSocket);
  EXPECT_FALSE(socket.Listen(0));
  EXPECT_EQ(socket.LastError, platform::kWsaNotSocket);
  // Close without a handle reports the last error as a result code.
  EXPECT_EQ(static_cast<uint32_t>(socket.Close()), 0x80070000u | 10038u);
  // The refused Listen above must leave no accept event behind.
  EXPECT_EQ(socket.AcceptEvent(), nullptr);
}

TEST_F(TransportTest, ErrorNumbersOfACreatedSocket) {
  CTcpSocket socket;
  ASSERT_TRUE(socket.Create());
  EXPECT_EQ(socket.State, kStateCreated);
  EXPECT_EQ(socket.ReceiveBufferSize, kOutgoingTcpBufferSize);
  // A second Create must not replace the live handle. The State check further down shows that the
  // socket is still as the first Create left it.
  EXPECT_FALSE(socket.Create());
  EXPECT_EQ(socket.LastError, platform::kWsaAccessDenied);
  const char data[] = "x";
  EXPECT_EQ(socket.Send(data, 1), -1);
  EXPECT_EQ(socket.LastError, platform::kWsaNotConnected);
  // 65536 is one above the highest port. Cut to 16 bits it would become 0, which Listen takes as
  // "any free port", so the range has to be checked before the number is narrowed.
  EXPECT_FALSE(socket.Connect(u"127.0.0.1", 65536));
  EXPECT_EQ(socket.LastError, platform::kWsaInvalidArgument);
  EXPECT_FALSE(socket.Listen(65536));
  EXPECT_EQ(socket.LastError, platform::kWsaInvalidArgument);
  EXPECT_EQ(socket.AcceptEvent(), nullptr) << "no event for a refused port";
  EXPECT_EQ(socket.State, kStateCreated);
  // A closed socket reports 0 and clears its last error.
  EXPECT_EQ(socket.Close(), 0);
  EXPECT_EQ(socket.LastError, 0);
  EXPECT_EQ(socket.State, kStateClosed);
}

TEST_F(TransportTest, CreateAndConnectReportThePlatformsNumbers) {
  {
    CTcpSocket socket;
    platform::testing::FailNext(platform::testing::Operation::kSocket, platform::kWsaTooManySockets);
    EXPECT_FALSE(socket.Create());
    EXPECT_EQ(socket.LastError, platform::kWsaTooManySockets);
  }
  {
    CTcpSocket socket;
    // Options are set on a socket that exists already, so Create holds a handle when this step
    // fails. It has to give that handle up, or the retry below would be refused with "access
    // denied" like a second Create on a live socket.
    platform::testing::FailNext(platform::testing::Operation::kSetOption, platform::kWsaNoProtocolOption);
    EXPECT_FALSE(socket.Create());
    EXPECT_EQ(socket.LastError, platform::kWsaNoProtocolOption);
    EXPECT_EQ(socket.Handle, net::kInvalidSocket);
    EXPECT_TRUE(socket.Create()) << "the failed attempt left no handle behind";
  }
  {
    CTcpSocket socket;
    ASSERT_TRUE(socket.Create());
    // Nothing listens on a port that was just found free, so the refusal comes from the loopback
    // network itself and not from an injected fault.
    const uint16_t nobody = FreePort(net::SocketType::kStream);
    EXPECT_FALSE(socket.Connect(u"127.0.0.1", nobody));
    EXPECT_EQ(socket.LastError, platform::kWsaConnectionRefused);
  }
  {
    RawListener taken;
    ASSERT_NE(taken.port, 0);
    CTcpSocket socket;
    ASSERT_TRUE(socket.Create());
    EXPECT_FALSE(socket.Listen(taken.port));
    EXPECT_EQ(socket.LastError, platform::kWsaAddressInUse);
  }
}

TEST_F(TransportTest, ConnectedSocketSendsReceivesAndRefusesAgain) {
  RawListener peer;
  ASSERT_NE(peer.port, 0);
  CTcpSocket socket;
  ASSERT_TRUE(socket.Create());
  EventHandle closed = NewEvent();
  // Set before Connect, so that a close seen by the reader at any later moment has an event to
  // signal.
  socket.SetCloseEvent(closed);
  ASSERT_TRUE(socket.Connect(u"localhost", peer.port)) << socket.LastError;
  EXPECT_EQ(socket.State, kStateConnected);
  EXPECT_EQ(socket.PeerAddress, kLoopback);
  EXPECT_EQ(socket.MakeDataEvent(peer.port)->name(),
            "TCP-Recv-" + std::to_string(kLoopback) + "-" + std::to_string(peer.port));
  EventHandle data = socket.DataEvent();
  // Connect has already returned: the platform completes the handshake from the listen backlog, so
  // one thread can connect first and accept afterwards.
  const net::SocketHandle remote = peer.Accept();
  ASSERT_NE(remote, net::kInvalidSocket);

  // These refusals must leave the live connection alone; the "ping" further down still goes
  // through on it.
  EXPECT_FALSE(socket.Connect(u"127.0.0.1", peer.port));
  EXPECT_EQ(socket.LastError, platform::kWsaIsConnected);
  EXPECT_FALSE(socket.Listen(0));
  EXPECT_EQ(socket.LastError, platform::kWsaIsConnected);
  // A length of 0 is an error here, not a successful send of nothing, and it gives the same number
  // as a null pointer.
  EXPECT_EQ(socket.Send("x", 0), -1);
  EXPECT_EQ(socket.LastError, platform::kWsaFault);
  EXPECT_EQ(socket.Send(nullptr, 4), -1);
  EXPECT_EQ(socket.LastError, platform::kWsaFault);

  EXPECT_EQ(socket.Send("ping", 4), 4);
  char echo[4] = {};
  // Bounds the receive, so a lost "ping" fails the test instead of hanging it.
  net::SetReceiveTimeout(remote, kPatienceMs);
  ASSERT_EQ(net::Recv(remote, echo, 4), 4);
  EXPECT_EQ(std::string(echo, 4), "ping");

  ASSERT_EQ(net::Send(remote, "hello world", 11), 11);
  ASSERT_TRUE(Signalled(data));
  // TCP may deliver the 11 bytes in several parts, and the event can come with the first. The
  // exact counts below need the whole text in the queue.
  ASSERT_TRUE(QueuedAtLeast(socket, 11));
  uint8_t part[5];
  // A read may stop inside a block. After 5 of 11 bytes, 6 stay queued in order; taking those
  // brings the byte count to 0 and must also remove the used-up block.
  ASSERT_EQ(socket.ReadQueued(part), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(part), 5), "hello");
  EXPECT_EQ(socket.QueuedBytes, 6u);
  EXPECT_EQ(ReadAll(socket, 6), " world");
  EXPECT_EQ(socket.QueuedBytes, 0u);
  EXPECT_EQ(socket.QueuedBlockCount(), 0u);

  // The peer closes: the reader closes the socket and signals the close event once.
  net::CloseSocket(remote);
  ASSERT_TRUE(Signalled(closed));
  // Checked straight after the event, so the reader has to set State and drop the handle before it
  // signals. An owner woken by the event may rely on both.
  EXPECT_EQ(socket.State, kStateClosed);
  EXPECT_EQ(socket.Handle, net::kInvalidSocket);
  EXPECT_FALSE(Signalled(closed, 100)) << "signalled a second time";
  EXPECT_EQ(socket.Send("x", 1), -1);
  EXPECT_EQ(socket.LastError, platform::kWsaNotConnected);
}

TEST_F(TransportTest, DataBeforeTheEventIsStoredIsNotLost) {
  RawListener peer;
  CTcpSocket socket;
  ASSERT_TRUE(socket.Create());
  ASSERT_TRUE(socket.Connect(u"127.0.0.1", peer.port));
  const net::SocketHandle remote = peer.Accept();
  ASSERT_EQ(net::Send(remote, "early", 5), 5);
  // Makes the order certain: the bytes are in the queue before any data event is attached.
  ASSERT_TRUE(QueuedAtLeast(socket, 5));
  EventHandle data = NewEvent();
  socket.SetDataEvent(data);
  // A wait of 0 ms, because SetDataEvent itself has to signal when the queue already holds bytes.
  // The peer sends nothing more, so no later receive would do it.
  EXPECT_TRUE(Signalled(data, 0));
  EXPECT_EQ(ReadAll(socket, 5), "early");
  net::CloseSocket(remote);
}

// A peer that sends faster than the owner takes: the queue stops at its bound and the
// rest waits in the network's buffers (and then in the peer), and once the owner takes
// from the queue nothing is lost or reordered.
TEST_F(TransportTest, AStreamQueueStopsAtItsBound) {
  RawListener peer;
  CTcpSocket socket;
  ASSERT_TRUE(socket.Create());
  ASSERT_TRUE(socket.Connect(u"127.0.0.1", peer.port));
  const net::SocketHandle remote = peer.Accept();
  ASSERT_NE(remote, net::kInvalidSocket);
  constexpr std::size_t kTotal = 1024 * 1024;
  std::string sent(kTotal, '\0');
  // The pattern repeats every 251 bytes, which does not divide the usual block sizes. Losing 4096
  // bytes, for example, shifts it by 4096 - 16 * 251 = 80 places, so lost or swapped blocks show
  // up in the final comparison.
  for (std::size_t i = 0; i < kTotal; ++i) sent[i] = static_cast<char>(i % 251);
  std::atomic<bool> allSent{false};
  // Send blocks once the queue and the network's buffers are full. On the test's own thread it
  // could wait for room that only the reads further down make.
  std::thread sender([&] {
    std::size_t done = 0;
    while (done < kTotal) {
      const int part = net::Send(remote, sent.data() + done, kTotal - done);
      if (part <= 0) return;
      done += static_cast<std::size_t>(part);
    }
    allSent = true;
  });
  ASSERT_TRUE(QueuedAtLeast(socket, kMaxQueuedStreamBytes));
  // The reader may finish the receive it was in; no further.
  const uint32_t most = kMaxQueuedStreamBytes + socket.ReceiveBufferSize;
  // Looks for about 200 ms (40 times 5 ms) while nothing is taken from the queue. A reader that
  // ignored the bound would have time to run past it.
  for (int look = 0; look < 40; ++look) {
    ASSERT_LE(socket.QueuedBytes, most);
    platform::Sleep(5);
  }
  std::string received;
  uint8_t chunk[4096];
  // `idle` counts empty reads in a row and goes back to 0 with each gain. The loop gives up after
  // about five seconds without a byte, however long the whole transfer takes.
  for (int idle = 0; received.size() < kTotal && idle < 1000;) {
    const std::size_t got = socket.ReadQueued(chunk);
    if (got == 0) {
      ++idle;
      platform::Sleep(5);
      continue;
    }
    idle = 0;
    received.append(reinterpret_cast<const char*>(chunk), got);
    ASSERT_LE(socket.QueuedBytes, most);
  }
  sender.join();
  // Tells a send that failed from bytes lost on the receiving side. The next check compares with
  // == inside EXPECT_TRUE, so a mismatch prints a length and not two texts of up to a megabyte.
  EXPECT_TRUE(allSent);
  EXPECT_TRUE(received == sent) << received.size() << " bytes received";
  net::CloseSocket(remote);
}

TEST_F(TransportTest, CloseAndNotifySignalsWithAndWithoutAHandle) {
  RawListener peer;
  CTcpSocket socket;
  EventHandle closed = NewEvent();
  socket.SetCloseEvent(closed);
  // Closing without a handle returns the last error as a result code. This socket has had no
  // error, so the result is 0, and the event is signalled all the same.
  EXPECT_EQ(static_cast<uint32_t>(socket.CloseAndNotify()), 0u) << "no error yet, no handle";
  EXPECT_TRUE(Signalled(closed, 0));
  ASSERT_TRUE(socket.Create());
  ASSERT_TRUE(socket.Connect(u"127.0.0.1", peer.port));
  const net::SocketHandle remote = peer.Accept();
  EXPECT_EQ(socket.CloseAndNotify(), 0);
  EXPECT_TRUE(Signalled(closed, 0));
  EXPECT_EQ(socket.State, kStateClosed);
  EXPECT_TRUE(PeerClosed(remote));
  // The owner closed it: the stopping reader signals nothing more.
  EXPECT_FALSE(Signalled(closed, 100));
  net::CloseSocket(remote);
}

// A secure base with a stand-in record layer: it upper-cases what arrives, hands out a
// second block "+", and holds back anything that starts with '#'.
class RecordLayerStandIn : public CCESecureSocket {
 public:
  // Set during construction, before Connect brings a reader that depends on it.
  RecordLayerStandIn() { SecureMode = 1; }
  // The reader calls the hooks overridden here and uses the events below. It has to be stopped in
  // this destructor, because these members are already gone when the base destructor runs.
  ~RecordLayerStandIn() override { StopWorkers(); }
  EventHandle queued = Event::Create(ResetMode::kAuto, false);
  EventHandle heldBack = Event::Create(ResetMode::kAuto, false);
  std::atomic<uint32_t> releasedMode{99};

 protected:
  // Returning true queues `*length` bytes of `block`, followed by `second`. Returning false queues
  // nothing, and `*releaseMode` then says how the receive buffer is treated.
  bool DecryptReceived(std::span<uint8_t> block, uint32_t* length, std::unique_ptr<uint8_t[]>* second,
                       uint32_t* secondLength, uint32_t* releaseMode) override {
    if (block[0] == '#') {
      *releaseMode = kReleaseZero;
      return false;
    }
    for (uint32_t i = 0; i < *length; ++i) block[i] = static_cast<uint8_t>(std::toupper(block[i]));
    second->reset(new uint8_t[1]{'+'});
    *secondLength = 1;
    return true;
  }
  void ReleaseBuffer(uint32_t releaseMode, std::unique_ptr<uint8_t[]>* block, uint32_t size) override {
    // The base goes first, so that the check below sees the buffer as the next receive will find
    // it. The event is set last, when the test may look.
    CCESecureSocket::ReleaseBuffer(releaseMode, block, size);
    releasedMode = releaseMode;
    if (releaseMode == kReleaseZero) {
      EXPECT_EQ((*block)[0], 0);  // cleared for the next receive
      heldBack->Set();
    }
  }
  void OnDataQueued() override { queued->Set(); }
};

TEST_F(TransportTest, SecureBaseQueuesWhatTheRecordLayerDelivers) {
  RawListener peer;
  RecordLayerStandIn socket;
  ASSERT_TRUE(socket.Create());
  ASSERT_TRUE(socket.Connect(u"127.0.0.1", peer.port));
  const net::SocketHandle remote = peer.Accept();

  ASSERT_EQ(net::Send(remote, "#held", 5), 5);
  ASSERT_TRUE(Signalled(socket.heldBack));
  EXPECT_EQ(socket.QueuedBlockCount(), 0u);

  ASSERT_EQ(net::Send(remote, "abc", 3), 3);
  ASSERT_TRUE(Signalled(socket.queued));
  // One signal and both blocks are expected at once, so the hook must run only after the second
  // block is in the queue too.
  ASSERT_EQ(socket.QueuedBlockCount(), 2u);
  // TakeBlock hands over a whole block together with its ownership, the decrypted one before the
  // extra one. The byte count falls from 4 to 1 to 0.
  std::unique_ptr<ReceivedBlock> first = socket.TakeBlock();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(first->ReadPosition), first->Length), "ABC");
  std::unique_ptr<ReceivedBlock> second = socket.TakeBlock();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(second->ReadPosition), second->Length), "+");
  EXPECT_EQ(socket.QueuedBytes, 0u);
  net::CloseSocket(remote);
}

TEST_F(TransportTest, PlainModeDeliversBytesUntouched) {
  RawListener peer;
  CTcpSocket socket;
  ASSERT_TRUE(socket.Create());
  ASSERT_TRUE(socket.Connect(u"127.0.0.1", peer.port));
  EventHandle data = socket.MakeDataEvent(peer.port);
  const net::SocketHandle remote = peer.Accept();
  ASSERT_EQ(net::Send(remote, "#abc", 4), 4);
  ASSERT_TRUE(Signalled(data));
  ASSERT_TRUE(QueuedAtLeast(socket, 4));
  EXPECT_EQ(ReadAll(socket, 4), "#abc");
  EXPECT_EQ(socket.Mode, CV7SecureSocket::kModePlain);
  net::CloseSocket(remote);
}

// TCP sockets share the lock of the secure base, while plain sockets have another. Holding the
// lock of one TCP socket therefore holds up the queues of the others, and two of them do not give
// two independent locks.
TEST_F(TransportTest, QueueLocksAreSharedPerClass) {
  CTcpSocket a;
  CTcpSocket b;
  CCESocket plain;
  EXPECT_EQ(&a.QueueLock(), &b.QueueLock());
  EXPECT_EQ(&a.QueueLock(), &CCESecureSocket::ClassQueueLock());
  EXPECT_EQ(&plain.QueueLock(), &CCESocket::ClassQueueLock());
  EXPECT_NE(&plain.QueueLock(), &a.QueueLock());
}

// A plain datagram socket that its owner bound (Kind 2) answers whoever sent last.
class Answering : public CCESocket {
 public:
  ~Answering() override { StopWorkers(); }
  EventHandle queued = Event::Create(ResetMode::kAuto, false);

 protected:
  void OnDataQueued() override { queued->Set(); }
};

TEST_F(TransportTest, DatagramSocketAnswersTheLastSender) {
  Answering socket;
  // The socket is put together by hand instead of through Create. Handle, Kind, State and the
  // buffer size must all be in place before CreateReader, since the reader works from them.
  socket.Handle = net::Socket(net::SocketType::kDatagram);
  ASSERT_EQ(net::Bind(socket.Handle, net::MakeSocketAddress(kLoopback, 0)), 0);
  const uint16_t port = PortOf(socket.Handle);
  socket.Kind = kKindDatagram;
  socket.State = kStateListening;
  socket.ReceiveBufferSize = 512;
  // The result is 0 and not -1: no datagram has arrived yet, so there is no sender to address.
  EXPECT_EQ(socket.Send("x", 1), 0) << "nobody to answer yet";
  ASSERT_TRUE(socket.CreateReader(false));

  net::SocketHandle asker = net::Socket(net::SocketType::kDatagram);
  ASSERT_EQ(net::Bind(asker, net::MakeSocketAddress(kLoopback, 0)), 0);
  ASSERT_EQ(net::SendTo(asker, "question", 8, net::MakeSocketAddress(kLoopback, port)), 8);
  ASSERT_TRUE(Signalled(socket.queued));
  // On this socket the field holds the sender of the last datagram, with its port in network byte
  // order. It has to be stored before the hook signals, because it is read right after the wait.
  EXPECT_EQ(socket.LocalAddress().port, net::HostToNetwork16(PortOf(asker)));
  EXPECT_EQ(socket.Send("answer", 6), 6);
  char reply[16] = {};
  net::SetReceiveTimeout(asker, kPatienceMs);
  net::SocketAddressV4 from;
  ASSERT_EQ(net::RecvFrom(asker, reply, sizeof reply, &from), 6);
  EXPECT_EQ(std::string(reply, 6), "answer");
  // The answer must leave from the bound port that the question was sent to, not from a new one.
  EXPECT_EQ(net::NetworkToHost16(from.port), port);
  net::CloseSocket(asker);
}

// A connection whose data hook blocks until the test lets it go; the events are shared
// so the hook never needs the object once it waits.
class StuckReader : public CTcpSocket {
 public:
  // Unlike in the other test classes, this call can run out its waits and return while the reader
  // is still inside the hook.
  ~StuckReader() override { StopWorkers(); }
  // Manual reset keeps these events signalled, so it does not matter whether the waiting side
  // arrives before or after the Set.
  EventHandle entered = Event::Create(ResetMode::kManual, false);
  EventHandle release = Event::Create(ResetMode::kManual, false);
  EventHandle returned = Event::Create(ResetMode::kManual, false);

 protected:
  void OnDataQueued() override {
    // The local copies keep the events alive after the object is destroyed. Nothing after the Wait
    // may use a member.
    EventHandle in = entered, go = release, out = returned;
    in->Set();
    // The limit lets the thread end even if the test stops before it sets `release`.
    go->Wait(20000);
    out->Set();
  }
};

TEST_F(TransportTest, DestructionEndsWithinItsBoundsWhenTheReaderDoesNot) {
  ScaledTime fast(1, 100);  // six reader waits of 20 ms
  RawListener peer;
  auto socket = std::make_unique<StuckReader>();
  ASSERT_TRUE(socket->Create());
  ASSERT_TRUE(socket->Connect(u"127.0.0.1", peer.port));
  const net::SocketHandle remote = peer.Accept();
  ASSERT_EQ(net::Send(remote, "x", 1), 1);
  EventHandle entered = socket->entered, release = socket->release, returned = socket->returned;
  ASSERT_TRUE(Signalled(entered));

  const uint64_t start = platform::TickCount64();
  socket.reset();
  const uint64_t took = platform::TickCount64() - start;
  // Six waits of 20 ms make 120 ms. The 10 ms taken off leave room for clock rounding, so at least
  // 110 ms must pass.
  EXPECT_GE(took, 6u * 20u - 10u) << "it waited for the reader";
  EXPECT_LT(took, 3000u);

  // The reader comes back from its hook after the object is gone and must end without
  // touching it (the sanitizers watch this).
  release->Set();
  EXPECT_TRUE(Signalled(returned));
  EXPECT_TRUE(PeerClosed(remote));
  net::CloseSocket(remote);
}

TEST_F(TransportTest, DestructionDoesNotWaitForAReaderThatNeverRan) {
  RawListener peer;
  const net::SocketHandle client = ConnectTo(peer.port);
  const net::SocketHandle accepted = peer.Accept();
  auto socket = std::make_unique<CTcpSocket>();
  // Adopt is not followed by FinishAdopt, so the reader is not let run. A full reader wait is 100
  // * 20 = 2000 ms unscaled, so even one of them would break the limit of 1000 ms below.
  ASSERT_TRUE(socket->Adopt(accepted, NewEvent()));
  const uint64_t start = platform::TickCount64();
  socket.reset();
  EXPECT_LT(platform::TickCount64() - start, 1000u);
  // Adopt passed the handle to the socket, whose destruction has to close it; the test itself
  // closes only the client's end.
  EXPECT_TRUE(PeerClosed(client));
  net::CloseSocket(client);
}

}  // namespace
}  // namespace peer_transport
