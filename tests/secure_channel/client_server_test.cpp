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

class ClientServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    timing_scale::testing::SetScale(kScalePercent, 100);
    SetTrustFile(Product::kVistorel, Pki().trustFile);
    SetTrustFile(Product::kQuorell, Pki().trustFile);
    ASSERT_TRUE(CV7TLSCertificate::Instance().PersonalStore()->Add(Pki().server));
  }
  void TearDown() override { timing_scale::testing::SetScale(1, 1); }

  // The server connection's handshake on its own thread, as OnAccept runs it.
  void StartServerThread(CV7TLSServCleComm& server, std::atomic<int>& result) {
    serverThread_ = std::thread([&server, &result] {
      server.SetTimeoutSeconds(timings::kServerSocketTimeoutSeconds);
      result = server.StartServer() ? 1 : 0;
    });
  }
  void JoinServer() {
    if (serverThread_.joinable()) serverThread_.join();
  }

  sctest::ScopedStore store_;
  std::thread serverThread_;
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
  Connection connection;
  CV7TLSServCleComm server(connection.server);
  std::atomic<int> serverResult{-1};
  StartServerThread(server, serverResult);
  TlsClient client(Product::kQuorell);
  SocketChannel channel(connection.client);
  EXPECT_EQ(client.Handshake(channel, u"localhost"), SEC_E_OK);
  JoinServer();
  ASSERT_EQ(serverResult, 1) << std::hex << server.startStatus();
  EXPECT_TRUE(server.established());
  EXPECT_EQ(CV7TLSServCleComm::CertificateChoicesForTesting(), 1);

  const std::string message = "peer command over TLS";
  EXPECT_EQ(client.EncryptAndSend(channel, reinterpret_cast<const uint8_t*>(message.data()),
                                  static_cast<int>(message.size())),
            static_cast<int>(message.size()));
  EXPECT_EQ(ReceiveMessage(server, connection.server), message);

  // The other way, and a record that reaches the client in two receives.
  SocketChannel serverChannel(connection.server);
  const std::string reply(3000, 'r');
  std::vector<uint8_t> record;
  struct Capture final : ByteChannel {
    std::vector<uint8_t>* bytes;
    int Send(const uint8_t* data, std::size_t length) override {
      bytes->insert(bytes->end(), data, data + length);
      return static_cast<int>(length);
    }
    int Receive(uint8_t*, std::size_t) override { return -1; }
    int LastError() const override { return 0; }
  } capture;
  capture.bytes = &record;
  ASSERT_EQ(server.Send(capture, reinterpret_cast<const uint8_t*>(reply.data()), static_cast<int>(reply.size())),
            static_cast<int>(reply.size()));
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
    Connection connection;
    CV7TLSServCleComm server(connection.server);
    std::atomic<int> serverResult{-1};
    StartServerThread(server, serverResult);
    TlsClient client(Product::kVistorel);
    SocketChannel channel(connection.client);
    EXPECT_EQ(client.Handshake(channel, u"localhost"), SEC_E_OK);
    JoinServer();
    EXPECT_EQ(serverResult, 1);
  }
  EXPECT_EQ(CV7TLSServCleComm::CertificateChoicesForTesting(), 1);
}

TEST_F(ClientServerTest, WithoutServerNameOnlyTheThumbprintCertificateServes) {
  {
    Connection connection;
    CV7TLSServCleComm server(connection.server);
    std::atomic<int> serverResult{-1};
    StartServerThread(server, serverResult);
    TlsClient client;
    SocketChannel channel(connection.client);
    std::thread closer([&] {
      // The server gives up on the name; the client then sees its connection closed.
      while (serverResult == -1) platform::Sleep(5);
      net::Shutdown(connection.server, net::ShutdownHow::kBoth);
    });
    EXPECT_NE(client.Handshake(channel, u"127.0.0.1"), SEC_E_OK);
    closer.join();
    JoinServer();
    EXPECT_EQ(serverResult, 0);
    EXPECT_EQ(server.startStatus(), SEC_E_INTERNAL_ERROR);
  }
  std::string thumbprint;
  for (uint8_t byte : CertThumbprint(Pki().server)) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02x ", byte);
    thumbprint += pair;
  }
  SetServerThumbprint(thumbprint.substr(0, 59));
  Connection connection;
  CV7TLSServCleComm server(connection.server);
  std::atomic<int> serverResult{-1};
  StartServerThread(server, serverResult);
  TlsClient client;
  SocketChannel channel(connection.client);
  EXPECT_EQ(client.Handshake(channel, u"127.0.0.1"), SEC_E_OK);
  JoinServer();
  EXPECT_EQ(serverResult, 1);
}

TEST_F(ClientServerTest, ClientHelloSplitOverTwoReadsIsWaitedFor) {
  Connection connection;
  CV7TLSServCleComm server(connection.server);
  std::atomic<int> serverResult{-1};
  StartServerThread(server, serverResult);
  // A ClientHello from a client context of our own, sent in two parts.
  SecurityFunctionTable* table = InitSecurityInterface();
  sctest::ContextPair pair;
  pair.table = table;
  SchannelCred data;
  data.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  ASSERT_EQ(table->AcquireCredentialsHandle(kUnifiedSecurityPackage, SECPKG_CRED_OUTBOUND, data,
                                            &pair.clientCredential), SEC_E_OK);
  SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc output{SECBUFFER_VERSION, 1, &token};
  uint32_t attributes = 0;
  ASSERT_EQ(table->InitializeSecurityContext(&pair.clientCredential, nullptr, "localhost", 0xC11C, 0, 0x10, nullptr,
                                             0, &pair.client, &output, &attributes),
            SEC_I_CONTINUE_NEEDED);
  std::vector<uint8_t> hello(static_cast<uint8_t*>(token.pvBuffer),
                             static_cast<uint8_t*>(token.pvBuffer) + token.cbBuffer);
  table->FreeContextBuffer(token.pvBuffer);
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
  JoinServer();
  EXPECT_EQ(serverResult, 0);
  EXPECT_LT(platform::TickCount64() - closedAt, 1000u);
}

// A server that asks for a client certificate: the client walks its store and the last
// certificate whose issuer the server accepts wins; without one it goes on without.
TEST_F(ClientServerTest, ClientCertificateChoiceTakesTheLastAcceptableOne) {
  auto clientCertificate = [](const std::string& name, bool byAuthority) {
    CertificateRequest request;
    request.commonName = name;
    request.usages = {kOidClientAuthentication};
    if (byAuthority) request.issuer = Pki().authority;
    return CertCreate(request);
  };
  Certificate foreign = clientCertificate("foreign client", false);
  Certificate first = clientCertificate("first client", true);
  Certificate second = clientCertificate("second client", true);
  CertStore* store = CV7TLSCertificate::Instance().PersonalStore();
  auto now = std::filesystem::file_time_type::clock::now();
  int age = 30;
  for (const Certificate& certificate : {first, second, foreign}) {
    ASSERT_TRUE(store->Add(certificate));
    std::string name;
    for (uint8_t byte : CertThumbprint(certificate)) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", byte);
      name += pair;
    }
    // Store order is the order of the files' times: first, second, foreign.
    std::filesystem::last_write_time(std::filesystem::path(store->directory()) / (name + ".pem"),
                                     now - std::chrono::seconds(age));
    age -= 10;
  }
  for (bool withAcceptable : {true, false}) {
    if (!withAcceptable) {
      for (const Certificate& certificate : {first, second}) {
        std::string name;
        for (uint8_t byte : CertThumbprint(certificate)) {
          char pair[3];
          std::snprintf(pair, sizeof pair, "%02x", byte);
          name += pair;
        }
        std::filesystem::remove(std::filesystem::path(store->directory()) / (name + ".pem"));
      }
    }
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
    if (withAcceptable) {
      ASSERT_TRUE(presented);
      EXPECT_EQ(CertThumbprint(presented), CertThumbprint(second));
    } else {
      EXPECT_FALSE(presented) << "no certificate of the store is acceptable";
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
  Connection connection;
  CV7TLSServCleComm server(connection.server);
  std::atomic<int> serverResult{-1};
  uint64_t started = platform::TickCount64();
  StartServerThread(server, serverResult);
  JoinServer();
  uint64_t elapsed = platform::TickCount64() - started;
  EXPECT_EQ(serverResult, 0);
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
