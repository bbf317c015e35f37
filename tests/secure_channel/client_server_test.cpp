// Client and server over loopback sockets: the client handshake against the server
// connection and against scripted recorders, the record layer on real records, and the
// server's choice of credential, time-outs and failures.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstring>
#include <thread>

#include "platform/errors.h"
#include "platform/socket.h"
#include "platform/time.h"
#include "secure_channel/record_format.h"
#include "secure_channel/settings.h"
#include "secure_channel/timings.h"
#include "secure_channel/tls_certificate.h"
#include "secure_channel/tls_client.h"
#include "secure_channel/tls_server.h"
#include "test_support.h"
#include "timing_scale.h"

namespace {

using namespace sc;
namespace net = platform::net;
using sctest::Pki;

const uint32_t kLoopback = net::MakeAddress(127, 0, 0, 1);
constexpr uint32_t kScalePercent = 5;  // 700 ms pauses become 35 ms, 60 s time-outs 3 s

// A connected pair of loopback sockets.
struct Connection {
  net::SocketHandle client = net::kInvalidSocket;
  net::SocketHandle server = net::kInvalidSocket;
  Connection() {
    net::StartSockets();
    net::SocketHandle listener = net::Socket(net::SocketType::kStream);
    EXPECT_EQ(net::Bind(listener, net::MakeSocketAddress(kLoopback, 0)), 0);
    EXPECT_EQ(net::Listen(listener, 1), 0);
    net::SocketAddressV4 local;
    net::GetSockName(listener, &local);
    client = net::Socket(net::SocketType::kStream);
    EXPECT_EQ(net::Connect(client, net::MakeSocketAddress(kLoopback, net::NetworkToHost16(local.port))), 0);
    server = net::Accept(listener, nullptr);
    net::CloseSocket(listener);
    // No test may hang on a read: a read that waits this long has failed.
    net::SetReceiveTimeout(client, 10000);
    net::SetReceiveTimeout(server, 10000);
  }
  ~Connection() {
    CloseClient();
    if (server != net::kInvalidSocket) net::CloseSocket(server);
  }
  void CloseClient() {
    if (client != net::kInvalidSocket) net::CloseSocket(client);
    client = net::kInvalidSocket;
  }
};

// A loopback connection whose server end runs the server connection's handshake on its
// own thread, as OnAccept runs it.
struct ServedConnection {
  Connection connection;
  CV7TLSServCleComm server{connection.server};
  std::atomic<int> result{-1};  // 1 secured, 0 failed, -1 still at it
  std::thread thread{[this] {
    server.SetTimeoutSeconds(timings::kServerSocketTimeoutSeconds);
    result = server.StartServer() ? 1 : 0;
  }};

  ~ServedConnection() { Join(); }
  void Join() {
    if (thread.joinable()) thread.join();
  }
  // The client's handshake on this connection; the server's end has finished afterwards.
  SECURITY_STATUS ClientHandshake(TlsClient& client, std::u16string_view serverName) {
    SocketChannel channel(connection.client);
    SECURITY_STATUS status = client.Handshake(channel, serverName);
    Join();
    return status;
  }
};

class ClientServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    timing_scale::testing::SetScale(kScalePercent, 100);
    SetTrustFile(Product::kVistorel, Pki().trustFile);
    SetTrustFile(Product::kQuorell, Pki().trustFile);
    ASSERT_TRUE(CV7TLSCertificate::Instance().PersonalStore()->Add(Pki().server));
  }
  void TearDown() override { timing_scale::testing::SetScale(1, 1); }

  sctest::ScopedStore store_;
};

// Reads records from the channel until one whole message comes out of the server's layer.
std::string ReceiveMessage(CV7TLSServCleComm& server, net::SocketHandle socket) {
  std::vector<uint8_t> buffer(32768);
  for (int i = 0; i < 50; ++i) {
    int n = net::Recv(socket, buffer.data(), 16000);
    if (n <= 0) return "<closed>";
    uint8_t* second = nullptr;
    int secondLength = 0;
    int plain = server.Decrypt(buffer.data(), n, false, &second, &secondLength);
    delete[] second;
    if (plain > 0) return std::string(reinterpret_cast<char*>(buffer.data()), static_cast<std::size_t>(plain));
  }
  return "<nothing>";
}

TEST_F(ClientServerTest, PeerServicesClientAndServerConnectionExchangeRecords) {
  ServedConnection served;
  CV7TLSServCleComm& server = served.server;
  TlsClient client(Product::kQuorell);
  EXPECT_EQ(served.ClientHandshake(client, u"localhost"), SEC_E_OK);
  ASSERT_EQ(served.result, 1) << std::hex << server.startStatus();
  EXPECT_TRUE(server.established());
  EXPECT_EQ(CV7TLSServCleComm::CertificateChoicesForTesting(), 1);

  const std::string message = "peer command over TLS";
  SocketChannel channel(served.connection.client);
  EXPECT_EQ(client.EncryptAndSend(channel, reinterpret_cast<const uint8_t*>(message.data()),
                                  static_cast<int>(message.size())),
            static_cast<int>(message.size()));
  EXPECT_EQ(ReceiveMessage(server, served.connection.server), message);

  // The other way, and a record that reaches the client in two receives.
  const std::string reply(3000, 'r');
  sctest::CollectingChannel capture;
  ASSERT_EQ(server.Send(capture, reinterpret_cast<const uint8_t*>(reply.data()), static_cast<int>(reply.size())),
            static_cast<int>(reply.size()));
  const std::vector<uint8_t>& record = capture.bytes;
  std::vector<uint8_t> buffer(16000);
  std::memcpy(buffer.data(), record.data(), 100);
  EXPECT_EQ(client.Decrypt(buffer.data(), 100, false), 0);
  std::memcpy(buffer.data(), record.data() + 100, record.size() - 100);
  EXPECT_EQ(client.Decrypt(buffer.data(), static_cast<int>(record.size() - 100), false),
            static_cast<int>(reply.size()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), reply.size()), reply);
}

TEST_F(ClientServerTest, TwoConnectionsForOneNameShareTheCachedCredential) {
  for (int round = 0; round < 2; ++round) {
    ServedConnection served;
    TlsClient client(Product::kVistorel);
    EXPECT_EQ(served.ClientHandshake(client, u"localhost"), SEC_E_OK);
    EXPECT_EQ(served.result, 1);
  }
  EXPECT_EQ(CV7TLSServCleComm::CertificateChoicesForTesting(), 1);
}

TEST_F(ClientServerTest, WithoutServerNameOnlyTheThumbprintCertificateServes) {
  {
    ServedConnection served;
    TlsClient client;
    std::thread closer([&] {
      // The server gives up on the name; the client then sees its connection closed.
      while (served.result == -1) platform::Sleep(5);
      net::Shutdown(served.connection.server, net::ShutdownHow::kBoth);
    });
    EXPECT_NE(served.ClientHandshake(client, u"127.0.0.1"), SEC_E_OK);
    closer.join();
    EXPECT_EQ(served.result, 0);
    EXPECT_EQ(served.server.startStatus(), SEC_E_INTERNAL_ERROR);
  }
  std::string thumbprint;
  for (uint8_t byte : CertThumbprint(Pki().server)) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02x ", byte);
    thumbprint += pair;
  }
  SetServerThumbprint(thumbprint.substr(0, 59));
  ServedConnection served;
  TlsClient client;
  EXPECT_EQ(served.ClientHandshake(client, u"127.0.0.1"), SEC_E_OK);
  EXPECT_EQ(served.result, 1);
}

// The viewer's send reports why a record did not go out in two separate numbers: the
// package's status when the record could not be made, the socket's error when it was made
// but not taken.
TEST_F(ClientServerTest, SendEncryptedKeepsTheRecordStatusApartFromTheSocketError) {
  const uint8_t message[] = {0, 1, 13, 0};
  TlsClient unsecured(Product::kVistorel);
  sctest::CollectingChannel unused;
  EncryptedSend sent = unsecured.SendEncrypted(unused, message, sizeof message);
  EXPECT_TRUE(Failed(sent.status));
  EXPECT_EQ(sent.socketError, 0);
  EXPECT_TRUE(unused.bytes.empty());

  ServedConnection served;
  TlsClient client(Product::kVistorel);
  ASSERT_EQ(served.ClientHandshake(client, u"localhost"), SEC_E_OK);
  struct RefusingChannel final : ByteChannel {
    int Send(const uint8_t*, std::size_t) override { return -1; }
    int Receive(uint8_t*, std::size_t) override { return -1; }
    int LastError() const override { return platform::kWsaConnectionReset; }
    bool IsOpen() const override { return true; }
    void Close() override {}
  } refusing;
  sent = client.SendEncrypted(refusing, message, sizeof message);
  EXPECT_EQ(sent.status, SEC_E_OK);
  EXPECT_EQ(sent.socketError, platform::kWsaConnectionReset);

  sctest::CollectingChannel taken;
  sent = client.SendEncrypted(taken, message, sizeof message);
  EXPECT_EQ(sent.status, SEC_E_OK);
  EXPECT_EQ(sent.socketError, 0);
  EXPECT_GT(taken.bytes.size(), sizeof message);
}

TEST_F(ClientServerTest, ClientHelloSplitOverTwoReadsIsWaitedFor) {
  ServedConnection served;
  Connection& connection = served.connection;
  // A ClientHello from a client context of our own, sent in two parts.
  sctest::ContextPair pair;
  std::vector<uint8_t> hello = sctest::FirstClientHello(pair, "localhost");
  ASSERT_FALSE(hello.empty());
  std::size_t half = hello.size() / 2;
  ASSERT_EQ(net::Send(connection.client, hello.data(), half), static_cast<int>(half));
  platform::Sleep(timings::Scaled(timings::kHandshakeReadPauseMs) * 3);
  EXPECT_EQ(CV7TLSServCleComm::CertificateChoicesForTesting(), 0);
  ASSERT_EQ(net::Send(connection.client, hello.data() + half, hello.size() - half),
            static_cast<int>(hello.size() - half));
  uint8_t answer[5];
  ASSERT_EQ(net::Recv(connection.client, answer, sizeof answer), 5);
  EXPECT_EQ(answer[0], kContentHandshake);  // the server's first flight
  EXPECT_EQ(CV7TLSServCleComm::CertificateChoicesForTesting(), 1);
  // A client that closes in the middle of the handshake ends it at once.
  uint64_t closedAt = platform::TickCount64();
  connection.CloseClient();
  served.Join();
  EXPECT_EQ(served.result, 0);
  EXPECT_LT(platform::TickCount64() - closedAt, 1000u);
}

// A server that asks for a client certificate names the authorities it accepts (here the
// one that issued its own certificate). The client walks its store: a certificate with
// its key, allowed for client authentication (or for anything), whose issuer, or an
// issuer's issuer found in the same store, is named; every such certificate replaces
// the one before, so the last in store order is presented. Without one the client goes
// on without a certificate.
TEST_F(ClientServerTest, ClientCertificateChoices) {
  using sctest::SignedBy;
  using sctest::StoreEntry;
  using sctest::Usage;
  struct Case {
    const char* what;
    std::vector<StoreEntry> entries;
    std::vector<int> acceptable;  // the last of them in store order is presented; empty: none
  };
  const StoreEntry byAuthority{"first client", SignedBy::kAuthority, Usage::kClient};
  const StoreEntry foreign{"foreign client", SignedBy::kOtherAuthority, Usage::kClient};
  const StoreEntry chained{"chained client", SignedBy::kIntermediate, Usage::kClient};
  const Case cases[] = {
      {"one by the named authority", {byAuthority}, {0}},
      {"of two, the last in store order", {byAuthority, {"second client", SignedBy::kAuthority, Usage::kClient}}, {0, 1}},
      {"another authority's", {foreign}, {}},
      {"self-signed", {{"own client", SignedBy::kItself, Usage::kClient}}, {}},
      {"the named authority's among others",
       {foreign, byAuthority, {"own client", SignedBy::kItself, Usage::kClient}}, {1}},
      {"without its key", {{"keyless client", SignedBy::kAuthority, Usage::kClient, false}}, {}},
      {"server authentication only", {{"server only", SignedBy::kAuthority, Usage::kServer}}, {}},
      {"server and client", {{"both", SignedBy::kAuthority, Usage::kServerAndClient}}, {0}},
      {"no usage restriction", {{"unrestricted", SignedBy::kAuthority, Usage::kUnrestricted}}, {0}},
      {"through an intermediate in the store", {chained, StoreEntry::TheIntermediate()}, {0}},
      {"through an intermediate missing from the store", {chained}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sctest::ScopedStore scope;
    SetTrustFile(Product::kQuorell, Pki().trustFile);
    CertStore* store = CV7TLSCertificate::Instance().PersonalStore();
    ASSERT_NE(store, nullptr);
    std::vector<Certificate> added;
    for (const StoreEntry& entry : c.entries) {
      added.push_back(sctest::EntryCertificate(entry));
      ASSERT_TRUE(added.back() && store->Add(added.back()));
    }
    // The store's own order decides which acceptable one is last.
    int expected = -1;
    for (const Certificate& listed : store->Enumerate()) {
      for (int index : c.acceptable) {
        if (CertThumbprint(listed) == CertThumbprint(added[static_cast<std::size_t>(index)])) expected = index;
      }
    }
    ASSERT_EQ(expected >= 0, !c.acceptable.empty());

    Connection connection;
    Certificate presented;
    bool served = false;
    std::thread server([&] {
      served = sctest::ServeOneHandshake(connection.server, Pki().server, kServerContextFlags | ASC_REQ_MUTUAL_AUTH,
                                         &presented);
    });
    TlsClient client(Product::kQuorell);
    SocketChannel channel(connection.client);
    EXPECT_EQ(client.Handshake(channel, u"localhost"), SEC_E_OK);
    server.join();
    EXPECT_TRUE(served);
    if (expected < 0) {
      EXPECT_FALSE(presented) << "no certificate of the store is acceptable";
    } else {
      ASSERT_TRUE(presented);
      EXPECT_EQ(CertThumbprint(presented), CertThumbprint(added[static_cast<std::size_t>(expected)]));
    }
  }
}

// The peer services client reads the handshake with up to 25 paced attempts; a server
// that hangs up makes every attempt come back empty, and then the handshake fails.
TEST_F(ClientServerTest, PeerServicesClientGivesUpAfterItsReadAttempts) {
  Connection connection;
  std::thread server([&] {
    uint8_t hello[4096];
    net::Recv(connection.server, hello, sizeof hello);
    net::Shutdown(connection.server, net::ShutdownHow::kBoth);
  });
  TlsClient client(Product::kQuorell);
  SocketChannel channel(connection.client);
  uint64_t started = platform::TickCount64();
  EXPECT_EQ(client.Handshake(channel, u"localhost"), SEC_E_INTERNAL_ERROR);
  uint64_t elapsed = platform::TickCount64() - started;
  server.join();
  uint32_t attempts = timings::kHandshakeReadAttempts * timings::Scaled(timings::kHandshakeReadPauseMs);
  EXPECT_GE(elapsed, attempts);
  EXPECT_LT(elapsed, attempts + 5000);
}

TEST_F(ClientServerTest, SilentClientTimesOut) {
  uint64_t started = platform::TickCount64();
  ServedConnection served;
  served.Join();
  uint64_t elapsed = platform::TickCount64() - started;
  CV7TLSServCleComm& server = served.server;
  EXPECT_EQ(served.result, 0);
  EXPECT_EQ(server.lastSocketError(), platform::kWsaTimedOut);
  EXPECT_EQ(server.startStatus(), HRESULT_FROM_WIN32(platform::kWsaTimedOut));
  uint32_t expected = timings::Scaled(timings::kServerSocketTimeoutSeconds * 1000);
  EXPECT_GE(elapsed, expected);
  EXPECT_LT(elapsed, expected + 5000);
  // The read that never completed makes every later read fail at once.
  uint8_t byte;
  EXPECT_EQ(server.ReceiveOverlapped(&byte, 1), -1);
  EXPECT_EQ(server.lastSocketError(), kErrorIoPending);
}

}  // namespace
