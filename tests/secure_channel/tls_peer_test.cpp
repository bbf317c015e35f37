// The TLS client against TLS servers of another implementation, started by tls_peer.sh:
// two trusted ones that answer each line reversed (one for each product's client), and
// three whose certificates the client must refuse. The same cases hold on every backend,
// so on Windows they run the system's own client, handshake and record layer.
//   RL_TLS_PEER_PORTS  trusted,expired,other-name,untrusted,trusted ports on 127.0.0.1
//   RL_TLS_PEER_TRUST  the PEM file of the authority that issued the first three

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "secure_channel/byte_channel.h"
#include "secure_channel/settings.h"
#include "secure_channel/tls_client.h"
#include "timing_scale.h"

namespace {

using namespace sc;
namespace net = platform::net;

struct PeerPorts {
  uint16_t trusted = 0;
  uint16_t expired = 0;
  uint16_t otherName = 0;
  uint16_t untrusted = 0;
  uint16_t viewer = 0;  // trusted, for the viewer's client
};

PeerPorts Ports() {
  PeerPorts ports;
  const char* text = std::getenv("RL_TLS_PEER_PORTS");
  if (text == nullptr) return ports;
  std::istringstream in(text);
  uint16_t* fields[] = {&ports.trusted, &ports.expired, &ports.otherName, &ports.untrusted, &ports.viewer};
  for (uint16_t* field : fields) {
    std::string part;
    if (!std::getline(in, part, ',')) break;
    *field = static_cast<uint16_t>(std::atoi(part.c_str()));
  }
  return ports;
}

class TlsPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ports_ = Ports();
    const char* trust = std::getenv("RL_TLS_PEER_TRUST");
    ASSERT_TRUE(ports_.viewer != 0 && trust != nullptr)
        << "run by tls_peer.sh, which starts the servers and sets RL_TLS_PEER_PORTS and RL_TLS_PEER_TRUST";
    SetTrustFile(Product::kQuorell, trust);
    SetTrustFile(Product::kVistorel, trust);
    // The peer services client's handshake reads pause 70 ms instead of 700.
    timing_scale::testing::SetScale(1, 10);
    net::StartSockets();
  }
  void TearDown() override {
    for (const auto& channel : channels_) net::CloseSocket(channel->socket());
    timing_scale::testing::SetScale(1, 1);
    ResetSettings();
  }

  // A connected channel to the server on `port`; closed with the test.
  SocketChannel& Connect(uint16_t port) {
    net::SocketHandle socket = net::Socket(net::SocketType::kStream);
    EXPECT_EQ(net::Connect(socket, net::MakeSocketAddress(net::MakeAddress(127, 0, 0, 1), port)), 0);
    net::SetReceiveTimeout(socket, 10000);
    channels_.push_back(std::make_unique<SocketChannel>(socket));
    return *channels_.back();
  }

  // The server's answer to one line: each receive goes to the record layer until it
  // delivers a whole line.
  static std::string ReadLine(SocketChannel& channel, TlsClient& client) {
    std::string answer;
    std::vector<uint8_t> buffer(kLargestPlaintext);
    for (int reads = 0; reads < 20 && answer.find('\n') == std::string::npos; ++reads) {
      int received = channel.Receive(buffer.data(), buffer.size());
      if (received <= 0) break;
      int plain = client.Decrypt(buffer.data(), received, false);
      if (plain > 0) answer.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(plain));
    }
    return answer;
  }

  PeerPorts ports_;
  std::vector<std::unique_ptr<SocketChannel>> channels_;
};

TEST_F(TlsPeer, TrustedServerSecuresTheStreamAndRecordsGoBothWays) {
  SocketChannel& channel = Connect(ports_.trusted);
  TlsClient client(Product::kQuorell);
  ASSERT_EQ(client.Handshake(channel, u"localhost"), SEC_E_OK);
  EXPECT_TRUE(client.secured());
  SecPkgContext_ConnectionInfo info;
  ASSERT_EQ(client.ConnectionInfo(&info), SEC_E_OK);
  EXPECT_EQ(info.dwProtocol, SP_PROT_TLS1_2_CLIENT);
  EXPECT_FALSE(info.cipher.empty());

  const std::string line = "hello peer\n";
  ASSERT_EQ(client.EncryptAndSend(channel, reinterpret_cast<const uint8_t*>(line.data()),
                                  static_cast<int>(line.size())),
            static_cast<int>(line.size()));
  std::string answer = ReadLine(channel, client);
  EXPECT_EQ(answer, "reep olleh\n");
  client.Release();
}

// The viewer's client reads the handshake record by record and sends each message as
// one record of its own.
TEST_F(TlsPeer, ViewerClientSecuresTheStreamAndItsMessagesArrive) {
  SocketChannel& channel = Connect(ports_.viewer);
  TlsClient client(Product::kVistorel);
  ASSERT_EQ(client.Handshake(channel, u"localhost"), SEC_E_OK);
  const std::string first = "one ";
  const std::string second = "message\n";
  for (const std::string* part : {&first, &second}) {
    EncryptedSend sent =
        client.SendEncrypted(channel, reinterpret_cast<const uint8_t*>(part->data()), static_cast<int>(part->size()));
    EXPECT_EQ(sent.status, SEC_E_OK);
    EXPECT_EQ(sent.socketError, 0);
  }
  EXPECT_EQ(ReadLine(channel, client), "egassem eno\n");
  client.Release();
}

TEST_F(TlsPeer, RefusedServerCertificatesEndTheHandshake) {
  struct Case {
    const char* what;
    uint16_t port;
  };
  const Case cases[] = {
      {"expired", ports_.expired},
      {"issued for another name", ports_.otherName},
      {"self-signed, trusted by nobody", ports_.untrusted},
  };
  for (const Case& c : cases) {
    SocketChannel& channel = Connect(c.port);
    TlsClient client(Product::kQuorell);
    EXPECT_EQ(client.Handshake(channel, u"localhost"), SEC_E_INTERNAL_ERROR) << c.what;
    EXPECT_FALSE(client.secured()) << c.what;
  }
}

}  // namespace
