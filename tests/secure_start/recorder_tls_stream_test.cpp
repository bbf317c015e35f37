// The recorder simulator's end of a viewer's TLS connection against the viewer's secure
// channel: the handshake, the viewer's records decrypted and logged one by one, and the
// recorder's own bytes sent raw.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/socket.h"
#include "recorder_tls_stream.h"
#include "remote_display/secure_start/vistorel_secure_channel.h"
#include "remote_display/session/receive_exact.h"
#include "remote_display/session/recorder_codec.h"
#include "remote_display/session/socket_stream.h"
#include "secure_channel/settings.h"
#include "test_support.h"

namespace {

using namespace remote_display;
namespace net = platform::net;
using sctest::Pki;

// Both ends run in one process over loopback. The recorder's accept runs on its own thread because
// each side of the handshake waits for the other's messages; after the join everything runs on the
// test's thread.
TEST(RecorderTlsStream, DecryptsTheViewersRecordsAndSendsRaw) {
  sctest::ScopedStore store;
  net::StartSockets();
  sc::SetTrustFile(sc::Product::kVistorel, Pki().trustFile);
  net::SocketHandle listener = net::Socket(net::SocketType::kStream);
  // Port 0 lets the system choose a free port; GetSockName then reports it in network byte order,
  // hence the conversion before connecting.
  ASSERT_EQ(net::Bind(listener, net::MakeSocketAddress(net::MakeAddress(127, 0, 0, 1), 0)), 0);
  ASSERT_EQ(net::Listen(listener, 1), 0);
  net::SocketAddressV4 local;
  net::GetSockName(listener, &local);
  int error = 0;
  // The listen backlog completes this connection, so it can come before Accept on the same thread.
  auto viewer = SocketStream::Connect(net::MakeAddress(127, 0, 0, 1), net::NetworkToHost16(local.port), &error);
  ASSERT_TRUE(viewer);
  net::SocketHandle accepted = net::Accept(listener, nullptr);
  net::CloseSocket(listener);

  // Declared before the recorder, whose callback holds a reference to it, so that it is destroyed
  // later.
  std::vector<std::pair<std::size_t, std::size_t>> logged;
  std::unique_ptr<recorder_sim::RecorderTlsStream> recorder;
  std::string why;
  std::thread server([&] {
    recorder = recorder_sim::RecorderTlsStream::Accept(
        std::make_unique<SocketStream>(accepted), Pki().server, {},
        [&](std::size_t plain, std::size_t record) { logged.emplace_back(plain, record); }, &why);
    // These raw bytes may arrive right behind the last handshake message, so the viewer's
    // handshake must leave them in the stream for the plain read below.
    if (recorder) {
      auto greeting = EncodeGreeting("1.0.0.10", 0, 0);
      recorder->Send(greeting.data(), greeting.size());
    }
  });
  VistorelSecureChannel channel;
  // EXPECT rather than ASSERT: returning early here would destroy a joinable thread and terminate
  // the process.
  EXPECT_EQ(channel.Handshake(*viewer, u"127.0.0.1"), 0);
  server.join();
  ASSERT_TRUE(recorder) << why;
  EXPECT_EQ(channel.Description().substr(0, 7), "TLS 1.2");

  std::array<uint8_t, kGreetingBytes> greeting{};
  ASSERT_EQ(ReceiveExact(*viewer, greeting.data(), greeting.size()), static_cast<int>(greeting.size()));
  EXPECT_EQ(greeting, EncodeGreeting("1.0.0.10", 0, 0));

  const std::vector<uint8_t> one = {0, 1, 13, 0};
  const std::vector<uint8_t> two(202, 0x42);
  EXPECT_EQ(channel.SendEncrypted(*viewer, one), 0);
  EXPECT_EQ(channel.SendEncrypted(*viewer, two), 0);
  std::vector<uint8_t> received(one.size() + two.size());
  // One read of 4 + 202 = 206 bytes spans both records, so the recorder has to carry on into the
  // second.
  ASSERT_EQ(ReceiveExact(*recorder, received.data(), received.size()), static_cast<int>(received.size()));
  std::vector<uint8_t> expected = one;
  expected.insert(expected.end(), two.begin(), two.end());
  EXPECT_EQ(received, expected);
  // Two entries of 4 and 202 plain bytes show that each message travelled as its own record.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].first, 4u);
  EXPECT_EQ(logged[1].first, 202u);
  // A record also carries its header and authentication data, so it is longer than its plaintext.
  EXPECT_GT(logged[1].second, 202u);
  sctest::RestoreSettings();
}

}  // namespace
