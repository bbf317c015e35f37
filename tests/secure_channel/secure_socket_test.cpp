// The TLS layer of the peer services' TCP socket: a client socket with SecureMode 1
// against a server connection, the split of long sends into records, and the delivery
// of decrypted records into the socket's queue.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "peer_transport/tcp_socket.h"
#include "platform/socket.h"
#include "platform/time.h"
#include "secure_channel/record_format.h"
#include "secure_channel/settings.h"
#include "secure_channel/timings.h"
#include "secure_channel/tls_certificate.h"
#include "secure_channel/tls_server.h"
#include "test_support.h"
#include "timing_scale.h"

namespace {

using namespace sc;
namespace net = platform::net;
using peer_transport::CTcpSocket;
using peer_transport::CV7SecureSocket;
using sctest::Pki;

const uint32_t kLoopback = net::MakeAddress(127, 0, 0, 1);

// Connects a client socket to a TLS server on the loopback address before each test. The handshake
// outcome is kept in connected_ and serverResult_ for the tests to assert, so a failed handshake
// shows up there.
class SecureSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net::StartSockets();
    timing_scale::testing::SetScale(5, 100);
    // The client trusts the test authority, which issued the server certificate added to the
    // personal store on the next line. Both must be in place before the handshake starts.
    SetTrustFile(Product::kQuorell, Pki().trustFile);
    ASSERT_TRUE(CV7TLSCertificate::Instance().PersonalStore()->Add(Pki().server));
    listener_ = net::Socket(net::SocketType::kStream);
    // Port 0 lets the system pick a free port, which GetSockName then reads back for the client.
    ASSERT_EQ(net::Bind(listener_, net::MakeSocketAddress(kLoopback, 0)), 0);
    ASSERT_EQ(net::Listen(listener_, 1), 0);
    net::SocketAddressV4 local;
    net::GetSockName(listener_, &local);
    port_ = net::NetworkToHost16(local.port);
    // The server side needs its own thread, because accepting and shaking hands block until the
    // client, driven by this thread, does its part.
    serverThread_ = std::thread([this] {
      accepted_ = net::Accept(listener_, nullptr);
      // The timeout also bounds the later reads in ServerRecords, so a missing record ends in a
      // failed comparison and not in a hang.
      net::SetReceiveTimeout(accepted_, 10000);
      server_ = std::make_unique<CV7TLSServCleComm>(accepted_);
      server_->SetTimeoutSeconds(timings::kServerSocketTimeoutSeconds);
      serverResult_ = server_->StartServer() ? 1 : 0;
    });
    socket_.SecureMode = 1;
    ASSERT_TRUE(socket_.Create());
    // The name has to match the certificate, which lists "localhost" among its DNS names.
    connected_ = socket_.Connect(u"localhost", port_);
    // After the join, accepted_ and server_ can be used from the test's thread without a lock.
    serverThread_.join();
  }
  void TearDown() override {
    timing_scale::testing::SetScale(1, 1);
    socket_.Close();
    // The server object was built on accepted_, so it goes before that socket is closed.
    server_.reset();
    if (accepted_ != net::kInvalidSocket) net::CloseSocket(accepted_);
    net::CloseSocket(listener_);
  }

  // Reads records off the server's socket until `count` records are in, returning the
  // data length of each.
  std::vector<int> ServerRecords(std::size_t count) {
    std::vector<int> lengths;
    std::vector<uint8_t> stream;
    std::vector<uint8_t> chunk(20000);
    // One read may hold part of a record or several, so the bytes gather in stream and whole
    // records are cut off its front. The result is shorter than count if the reads end early, and
    // longer if the last read brought extra records, which the caller's comparison then reports.
    for (int reads = 0; reads < 100 && lengths.size() < count; ++reads) {
      int n = net::Recv(accepted_, chunk.data(), chunk.size());
      if (n <= 0) break;
      stream.insert(stream.end(), chunk.begin(), chunk.begin() + n);
      long size;
      while ((size = TlsRecordSize(stream.data(), stream.size())) > 0) {
        std::vector<uint8_t> record(stream.begin(), stream.begin() + size);
        stream.erase(stream.begin(), stream.begin() + size);
        std::vector<uint8_t> buffer(std::max<std::size_t>(record.size(), 16000));
        std::copy(record.begin(), record.end(), buffer.begin());
        // Each call gets exactly one record, so each length stands for one record as the client
        // cut it.
        lengths.push_back(server_->Decrypt(buffer.data(), static_cast<int>(record.size()), false));
      }
    }
    return lengths;
  }

  // As the first member, the store is built before the others and destroyed after them. Its
  // destructor also clears the trust file that SetUp sets.
  sctest::ScopedStore store_;
  net::SocketHandle listener_ = net::kInvalidSocket;
  net::SocketHandle accepted_ = net::kInvalidSocket;
  uint16_t port_ = 0;
  std::thread serverThread_;
  std::unique_ptr<CV7TLSServCleComm> server_;
  std::atomic<int> serverResult_{-1};
  CTcpSocket socket_;
  bool connected_ = false;
};

TEST_F(SecureSocketTest, LongSendsAreCutIntoRecordsOf16000WithPauses) {
  ASSERT_TRUE(connected_) << socket_.LastError;
  ASSERT_EQ(serverResult_, 1);
  EXPECT_EQ(socket_.Mode, CV7SecureSocket::kModeClient);
  EXPECT_TRUE(socket_.HasTlsObject());
  // The scale goes back to 1 to 1 because the pauses are compared with real milliseconds below.
  timing_scale::testing::SetScale(1, 1);
  std::vector<uint8_t> data(20000, 0x5A);
  struct Case {
    int length;
    std::vector<int> records;
    int result;
    uint32_t pausesMs;
  };
  // Send returns the length of the last record, not the total: 20000 bytes go out as 16000 and
  // 4000 and give 4000, and 16001 bytes give 1. The pause falls between two records, so 16000
  // bytes, being one record, need none.
  const Case cases[] = {{20000, {16000, 4000}, 4000, 100}, {16000, {16000}, 16000, 0}, {16001, {16000, 1}, 1, 100}};
  for (const Case& c : cases) {
    uint64_t started = platform::TickCount64();
    EXPECT_EQ(socket_.Send(data.data(), c.length), c.result) << c.length;
    uint64_t elapsed = platform::TickCount64() - started;
    // There is just a lower bound, since a busy machine can make a send take longer.
    EXPECT_GE(elapsed, c.pausesMs) << c.length;
    EXPECT_EQ(ServerRecords(c.records.size()), c.records) << c.length;
  }
}

TEST_F(SecureSocketTest, DecryptedRecordsReachTheQueueAndTheCloseDropsTheTlsState) {
  ASSERT_TRUE(connected_);
  ASSERT_EQ(serverResult_, 1);
  auto data = platform::Event::Create(platform::ResetMode::kAuto, false);
  auto closed = platform::Event::Create(platform::ResetMode::kAuto, false);
  // Both events are attached before the server sends anything, so no signal comes too early to be
  // seen.
  socket_.SetDataEvent(data);
  socket_.SetCloseEvent(closed);
  // Two records in one send reach the reader, most likely in one receive.
  std::vector<uint8_t> both;
  // Stands in for a socket and gathers the sealed records in memory, so that both can go out in a
  // single send.
  struct Collect final : ByteChannel {
    std::vector<uint8_t>* out;
    int Send(const uint8_t* bytes, std::size_t length) override {
      out->insert(out->end(), bytes, bytes + length);
      return static_cast<int>(length);
    }
    int Receive(uint8_t*, std::size_t) override { return -1; }
    int LastError() const override { return 0; }
  } collect;
  collect.out = &both;
  const std::string first = "first record";
  const std::string second = "second record";
  server_->Send(collect, reinterpret_cast<const uint8_t*>(first.data()), static_cast<int>(first.size()));
  server_->Send(collect, reinterpret_cast<const uint8_t*>(second.data()), static_cast<int>(second.size()));
  ASSERT_EQ(net::Send(accepted_, both.data(), both.size()), static_cast<int>(both.size()));
  std::string received;
  // The queue is drained after each wait, whether or not the event was signalled, so a missed
  // signal costs at most 50 ms. The 200 rounds bound the wait to about ten seconds.
  for (int i = 0; i < 200 && received.size() < first.size() + second.size(); ++i) {
    data->Wait(50);
    uint8_t chunk[64];
    std::size_t got;
    while ((got = socket_.ReadQueued(chunk)) > 0) received.append(reinterpret_cast<char*>(chunk), got);
  }
  EXPECT_EQ(received, first + second);

  net::Shutdown(accepted_, net::ShutdownHow::kBoth);
  // The close is handled apart from this thread, so the mode and the TLS object are checked after
  // the event has fired.
  ASSERT_EQ(closed->Wait(5000), platform::kWaitObject0);
  EXPECT_EQ(socket_.Mode, CV7SecureSocket::kModePlain);
  EXPECT_FALSE(socket_.HasTlsObject());
}

}  // namespace
