// The remote display session's secure start against recorders scripted in the test:
// a TLS recorder that sends its greeting raw in the same segment as its last handshake
// message, recorders whose certificates the viewer refuses, and recorders that do not
// speak TLS, which the viewer reaches again in plain after the reconnect delay.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/socket.h"
#include "platform/time.h"
#include "remote_display/secure_start/vistorel_secure_channel.h"
#include "secure_channel/pinned_certificates.h"
#include "secure_channel/record_format.h"
#include "secure_channel/settings.h"
#include "secure_channel/sspi.h"
#include "session_fixture.h"
#include "test_support.h"
#include "timing_scale.h"

namespace {

using namespace remote_display;
using namespace remote_display::test;
namespace net = platform::net;
using sctest::Pki;

enum class FirstAnswer { kTls, kCloseOnHello, kGarbage };

// Accepts the viewer's connections on 127.0.0.1: the first one answered as `answer`
// says, a second one (the plain reconnect) greeted raw at once.
class ScriptedRecorder {
 public:
  // Every change of what the recorder saw wakes `loop`, so the test's waits see it.
  ScriptedRecorder(FirstAnswer answer, sc::Certificate certificate, DialogLoop& loop)
      : answer_(answer), certificate_(std::move(certificate)), loop_(loop) {
    listener_ = net::Socket(net::SocketType::kStream);
    net::Bind(listener_, net::MakeSocketAddress(net::MakeAddress(127, 0, 0, 1), 0));
    net::Listen(listener_, 4);
    net::SocketAddressV4 local;
    net::GetSockName(listener_, &local);
    port_ = net::NetworkToHost16(local.port);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedRecorder() {
    stop_ = true;
    net::Shutdown(listener_, net::ShutdownHow::kBoth);
    net::CloseSocket(listener_);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (current_ != net::kInvalidSocket) net::Shutdown(current_, net::ShutdownHow::kBoth);
    }
    thread_.join();
  }
  uint16_t port() const { return port_; }
  // Sends raw bytes on the current connection (recorders never encrypt).
  void SendRaw(std::span<const uint8_t> bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    net::Send(current_, bytes.data(), bytes.size());
  }
  std::vector<std::vector<uint8_t>> Records() {
    std::lock_guard<std::mutex> guard(mutex_);
    return records_;
  }
  std::vector<uint64_t> RecordTimes() {
    std::lock_guard<std::mutex> guard(mutex_);
    return recordTimes_;
  }
  int connections() const { return connections_; }
  uint64_t firstClosedAt() const { return firstClosedAt_; }
  uint64_t secondAcceptedAt() const { return secondAcceptedAt_; }
  bool secured() const { return secured_; }
  bool viewerClosed() const { return viewerClosed_; }

 private:
  void Run() {
    for (int index = 0; index < 2 && !stop_; ++index) {
      if (net::WaitReadable(listener_, 10000) != 1) return;
      net::SocketHandle socket = net::Accept(listener_, nullptr);
      if (socket == net::kInvalidSocket) return;
      net::SetReceiveTimeout(socket, 10000);
      ++connections_;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        current_ = socket;
      }
      if (index == 0) {
        // A viewer that refuses the certificate closes after the handshake, and the
        // connection ends here as well.
        if (Answer(socket)) ReadUntilClosed(socket);
        Close(socket);
        firstClosedAt_ = platform::TickCount64();
        continue;
      }
      secondAcceptedAt_ = platform::TickCount64();
      secured_ = false;
      auto greeting = EncodeGreeting("1.0.0.10", 0, 0);
      net::Send(socket, greeting.data(), greeting.size());
      ReadUntilClosed(socket);
      Close(socket);
    }
  }

  void Close(net::SocketHandle socket) {
    std::lock_guard<std::mutex> guard(mutex_);
    net::CloseSocket(socket);
    current_ = net::kInvalidSocket;
  }

  // False when the first connection is to be closed.
  bool Answer(net::SocketHandle socket) {
    std::vector<uint8_t> bytes(65536);
    std::size_t count = 0;
    if (answer_ == FirstAnswer::kCloseOnHello) {
      net::Recv(socket, bytes.data(), bytes.size());
      return false;
    }
    if (answer_ == FirstAnswer::kGarbage) {
      net::Recv(socket, bytes.data(), bytes.size());
      const char garbage[] = "HTTP/1.0 400 Bad Request\r\n\r\n";
      net::Send(socket, garbage, sizeof garbage - 1);
      // The viewer gives up and closes first; its close starts the reconnect delay.
      while (net::Recv(socket, bytes.data(), bytes.size()) > 0) {
      }
      return false;
    }
    table_ = sc::InitSecurityInterface();
    sc::SchannelCred data;
    data.paCred = {certificate_};
    data.grbitEnabledProtocols = 0x1540;
    if (table_->AcquireCredentialsHandle(sc::kUnifiedSecurityPackage, sc::SECPKG_CRED_INBOUND, data,
                                         &credential_) != sc::SEC_E_OK) {
      return false;
    }
    for (int pass = 0; pass < 20; ++pass) {
      int n = net::Recv(socket, bytes.data() + count, bytes.size() - count);
      if (n <= 0) return false;
      count += static_cast<std::size_t>(n);
      sc::SecBuffer in[2] = {{static_cast<uint32_t>(count), sc::SECBUFFER_TOKEN, bytes.data()}, {}};
      sc::SecBufferDesc input{sc::SECBUFFER_VERSION, 2, in};
      sc::SecBuffer token{0, sc::SECBUFFER_TOKEN, nullptr};
      sc::SecBufferDesc output{sc::SECBUFFER_VERSION, 1, &token};
      uint32_t attributes = 0;
      bool first = !context_.IsSet();
      sc::SECURITY_STATUS status =
          table_->AcceptSecurityContext(&credential_, first ? nullptr : &context_, &input, 0x1811C, 0,
                                        first ? &context_ : nullptr, &output, &attributes);
      std::vector<uint8_t> out;
      if (token.pvBuffer != nullptr) {
        out.assign(static_cast<uint8_t*>(token.pvBuffer), static_cast<uint8_t*>(token.pvBuffer) + token.cbBuffer);
        table_->FreeContextBuffer(token.pvBuffer);
      }
      if (status == sc::SEC_E_INCOMPLETE_MESSAGE) continue;
      std::size_t extra = in[1].BufferType == sc::SECBUFFER_EXTRA ? in[1].cbBuffer : 0;
      std::memmove(bytes.data(), bytes.data() + count - extra, extra);
      count = extra;
      if (status == sc::SEC_E_OK) {
        // The raw greeting rides in the same segment as the last handshake message.
        auto greeting = EncodeGreeting("1.0.0.10", 0, 0);
        out.insert(out.end(), greeting.begin(), greeting.end());
        net::Send(socket, out.data(), out.size());
        secured_ = true;
        pending_.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
        return true;
      }
      if (sc::Failed(status)) {
        if (!out.empty()) net::Send(socket, out.data(), out.size());
        return false;
      }
      if (!out.empty()) net::Send(socket, out.data(), out.size());
    }
    return false;
  }

  void ReadUntilClosed(net::SocketHandle socket) {
    std::vector<uint8_t> stream = pending_;
    std::vector<uint8_t> chunk(20000);
    while (!stop_) {
      if (secured_) {
        long size;
        while ((size = sc::TlsRecordSize(stream.data(), stream.size())) > 0) {
          std::vector<uint8_t> record(stream.begin(), stream.begin() + size);
          stream.erase(stream.begin(), stream.begin() + size);
          sc::SecBuffer buffers[4] = {{static_cast<uint32_t>(record.size()), sc::SECBUFFER_DATA, record.data()}};
          sc::SecBufferDesc message{sc::SECBUFFER_VERSION, 4, buffers};
          if (table_->DecryptMessage(&context_, &message, 0, nullptr) != sc::SEC_E_OK) continue;
          std::lock_guard<std::mutex> guard(mutex_);
          const auto* plain = static_cast<const uint8_t*>(buffers[1].pvBuffer);
          records_.emplace_back(plain, plain + buffers[1].cbBuffer);
          recordTimes_.push_back(platform::TickCount64());
          loop_.Post([] {});
        }
      }
      int n = net::Recv(socket, chunk.data(), chunk.size());
      if (n <= 0) {
        viewerClosed_ = n == 0;
        loop_.Post([] {});
        break;
      }
      stream.insert(stream.end(), chunk.begin(), chunk.begin() + n);
      if (!secured_) {
        std::lock_guard<std::mutex> guard(mutex_);
        records_.push_back(stream);
        stream.clear();
        loop_.Post([] {});
      }
    }
    if (table_ != nullptr && context_.IsSet()) table_->DeleteSecurityContext(&context_);
    if (table_ != nullptr && credential_.IsSet()) table_->FreeCredentialsHandle(&credential_);
    context_ = sc::CtxtHandle{};
    credential_ = sc::CredHandle{};
  }

  FirstAnswer answer_;
  sc::Certificate certificate_;
  DialogLoop& loop_;
  net::SocketHandle listener_ = net::kInvalidSocket;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  net::SocketHandle current_ = net::kInvalidSocket;
  std::vector<std::vector<uint8_t>> records_;
  std::vector<uint64_t> recordTimes_;
  std::vector<uint8_t> pending_;
  std::atomic<int> connections_{0};
  std::atomic<uint64_t> firstClosedAt_{0};
  std::atomic<uint64_t> secondAcceptedAt_{0};
  std::atomic<bool> secured_{false};
  std::atomic<bool> viewerClosed_{false};
  sc::SecurityFunctionTable* table_ = nullptr;
  sc::CredHandle credential_;
  sc::CtxtHandle context_;
};

// One recorder whose first connection fails the secure attempt: the viewer reaches it
// again in plain after the reconnect delay, and its control request leaves unencrypted.
struct RefusingRecorder {
  const char* what;
  FirstAnswer answer;
  sc::Certificate certificate;
};

class SecureStart : public ScriptOnlySession {
 protected:
  void SetUp() override {
    ScriptOnlySession::SetUp();
    // A reconnect delay of 40 ms, long beside the time a thread takes to see a close.
    timing_scale::testing::SetScale(1, 10);
    net::StartSockets();
    sc::SetTrustFile(sc::Product::kVistorel, Pki().trustFile);
  }
  void TearDown() override {
    ScriptOnlySession::TearDown();
    sctest::RestoreSettings();
  }
  void StartAgainst(ScriptedRecorder& recorder) {
    SessionSettings settings = Settings(u"127.0.0.1");
    settings.connector = nullptr;
    settings.port = recorder.port();
    settings.secureChannelFactory = VistorelSecureChannelFactory();
    Start(std::move(settings));
  }

  void ReachedInPlainAfterTheDelay(const RefusingRecorder& c) {
    SCOPED_TRACE(c.what);
    view.ClearLog();
    ScriptedRecorder recorder(c.answer, c.certificate, loop);
    StartAgainst(recorder);
    ASSERT_TRUE(WaitForLine("status: " + Narrow(kStatusViewMode)));
    EXPECT_EQ(recorder.connections(), 2);
    ASSERT_NE(recorder.firstClosedAt(), 0u);
    // Where the viewer closes first the recorder notes the close a little later; that
    // lag (bounded here by 10 ms) is all the measured gap may fall short by.
    uint64_t lag = c.answer == FirstAnswer::kCloseOnHello ? 0 : 10;
    EXPECT_GE(recorder.secondAcceptedAt() - recorder.firstClosedAt() + lag,
              timings::Scaled(timings::kPlainReconnectDelayMs));
    view.userName = u"u";
    view.password = u"p";
    session.OnControlButton();
    ASSERT_TRUE(WaitFor([&] {
      std::size_t total = 0;
      for (const auto& block : recorder.Records()) total += block.size();
      return total >= 4;
    }));
    auto request = EncodeControlRequest({7});
    auto first = recorder.Records().front();
    ASSERT_GE(first.size(), 4u);
    EXPECT_TRUE(std::equal(request.begin(), request.end(), first.begin()));
    session.StopSession();
  }

  sctest::ScopedStore store_;  // the viewer opens its personal store at each handshake
};

TEST_F(SecureStart, TrustedRecorderGivesSecureModeWithTheGreetingReadRawAndOneRecordPerMessage) {
  ScriptedRecorder recorder(FirstAnswer::kTls, Pki().server, loop);
  StartAgainst(recorder);
  ASSERT_TRUE(WaitForLine("status: " + Narrow(kStatusViewMode)));
  EXPECT_TRUE(recorder.secured());
  EXPECT_EQ(recorder.connections(), 1);

  view.userName = u"admin";
  view.password = u"secret";
  uint64_t pressed = platform::TickCount64();
  session.OnControlButton();
  ASSERT_TRUE(WaitFor([&] { return recorder.Records().size() >= 2; }));
  auto records = recorder.Records();
  auto request = EncodeControlRequest({7});
  auto credentials = EncodeCredentials(MakeCredentials(u"admin", u"secret"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], std::vector<uint8_t>(request.begin(), request.end()));
  EXPECT_EQ(records[1], std::vector<uint8_t>(credentials.begin(), credentials.end()));
  // The pause after the control request comes before the credentials leave, so they
  // cannot arrive sooner than that after the button was pressed.
  auto times = recorder.RecordTimes();
  EXPECT_GE(times[1] - pressed, timings::Scaled(timings::kSecurePacingMs));

  recorder.SendRaw(EncodeStatusMessage(0, false));
  ASSERT_TRUE(WaitFor([&] { return session.controlMode(); }));
  session.OnKeyDown(13);
  ASSERT_TRUE(WaitFor([&] { return recorder.Records().size() >= 3; }));
  EXPECT_EQ(recorder.Records()[2], (std::vector<uint8_t>{0, 1, 13, 0}));

  // Ending the session releases the client first; the recorder then sees the close.
  session.StopSession();
  ASSERT_TRUE(WaitFor([&] { return recorder.viewerClosed(); }));
}

TEST_F(SecureStart, RecordersWithCertificatesTheViewerRefusesAreReachedInPlainAfterTheDelay) {
  const RefusingRecorder cases[] = {
      {"expired certificate", FirstAnswer::kTls, Pki().expired},
      {"certificate for another name", FirstAnswer::kTls, Pki().otherName},
      {"untrusted certificate", FirstAnswer::kTls, Pki().selfSigned},
  };
  for (const RefusingRecorder& c : cases) ReachedInPlainAfterTheDelay(c);
}

TEST_F(SecureStart, RecordersWithoutTlsAreReachedInPlainAfterTheDelay) {
  const RefusingRecorder cases[] = {
      {"closes on the ClientHello", FirstAnswer::kCloseOnHello, nullptr},
      {"answers with garbage", FirstAnswer::kGarbage, nullptr},
  };
  for (const RefusingRecorder& c : cases) ReachedInPlainAfterTheDelay(c);
}

// The viewer's secure channel, with what its last failed handshake allowed kept for the
// test after the session has dropped the channel.
class ObservedChannel final : public SecureChannel {
 public:
  ObservedChannel(sc::TlsPolicy policy, std::atomic<TlsRefusal>* refusal) : inner_(policy), refusal_(refusal) {}
  int Handshake(sc::ByteChannel& stream, std::u16string_view serverName) override {
    const int result = inner_.Handshake(stream, serverName);
    *refusal_ = inner_.Refusal();
    return result;
  }
  int SendEncrypted(sc::ByteChannel& stream, std::span<const uint8_t> message) override {
    return inner_.SendEncrypted(stream, message);
  }
  TlsRefusal Refusal() const override { return inner_.Refusal(); }

 private:
  VistorelSecureChannel inner_;
  std::atomic<TlsRefusal>* refusal_;
};

// The recorders a policy meets, all on 127.0.0.1.
enum class Kind {
  kNoTls,           // closes on the ClientHello
  kPlainBytes,      // answers the ClientHello with bytes that are not TLS
  kTrusted,         // a certificate of the trusted authority
  kUntrusted,       // a self-signed certificate, nothing pinned yet
  kChanged,         // another failing certificate than the one pinned for the address
  kPinnedNowPlain,  // a certificate is pinned for the address, and it closes on the ClientHello
};
enum class Link { kSecure, kPlain, kRefused };

TEST_F(SecureStart, EachPolicyMeetsEachKindOfRecorder) {
  using sc::TlsPolicy;
  struct Case {
    TlsPolicy policy;
    Kind kind;
    Link link;
    TlsRefusal refusal;
  };
  const Case cases[] = {
      {TlsPolicy::kFallback, Kind::kNoTls, Link::kPlain, TlsRefusal::kNone},
      {TlsPolicy::kFallback, Kind::kTrusted, Link::kSecure, TlsRefusal::kNone},
      {TlsPolicy::kFallback, Kind::kUntrusted, Link::kPlain, TlsRefusal::kNone},
      {TlsPolicy::kFallback, Kind::kChanged, Link::kPlain, TlsRefusal::kNone},
      {TlsPolicy::kFallback, Kind::kPinnedNowPlain, Link::kPlain, TlsRefusal::kNone},
      {TlsPolicy::kPin, Kind::kNoTls, Link::kPlain, TlsRefusal::kNone},
      {TlsPolicy::kPin, Kind::kPlainBytes, Link::kPlain, TlsRefusal::kNone},
      {TlsPolicy::kPin, Kind::kTrusted, Link::kSecure, TlsRefusal::kNone},
      {TlsPolicy::kPin, Kind::kUntrusted, Link::kSecure, TlsRefusal::kNone},
      {TlsPolicy::kPin, Kind::kChanged, Link::kRefused, TlsRefusal::kChangedCertificate},
      {TlsPolicy::kPin, Kind::kPinnedNowPlain, Link::kRefused, TlsRefusal::kPinnedRecorderWithoutTls},
      {TlsPolicy::kRequire, Kind::kNoTls, Link::kRefused, TlsRefusal::kRecorderWithoutTls},
      {TlsPolicy::kRequire, Kind::kPlainBytes, Link::kRefused, TlsRefusal::kRecorderWithoutTls},
      {TlsPolicy::kRequire, Kind::kTrusted, Link::kSecure, TlsRefusal::kNone},
      {TlsPolicy::kRequire, Kind::kUntrusted, Link::kRefused, TlsRefusal::kUntrustedCertificate},
      {TlsPolicy::kRequire, Kind::kChanged, Link::kRefused, TlsRefusal::kUntrustedCertificate},
  };
  const sc::Fingerprint pinnedEarlier = sc::CertFingerprintSha256(Pki().selfSigned);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(sc::TlsPolicyName(c.policy)) + " against recorder kind " +
                 std::to_string(static_cast<int>(c.kind)));
    sctest::ScopedStore store;  // its own pin file, beside its own store
    sc::SetTrustFile(sc::Product::kVistorel, Pki().trustFile);
    const std::string pinFile = store.pinFile().string();
    if (c.kind == Kind::kChanged || c.kind == Kind::kPinnedNowPlain) {
      ASSERT_EQ(sc::CheckPinnedCertificate(pinFile, "127.0.0.1", pinnedEarlier), sc::PinCheck::kFirstUse);
    }
    FirstAnswer answer = FirstAnswer::kTls;
    sc::Certificate certificate;
    switch (c.kind) {
      case Kind::kNoTls:
      case Kind::kPinnedNowPlain: answer = FirstAnswer::kCloseOnHello; break;
      case Kind::kPlainBytes: answer = FirstAnswer::kGarbage; break;
      case Kind::kTrusted: certificate = Pki().server; break;
      case Kind::kUntrusted: certificate = Pki().selfSigned; break;
      case Kind::kChanged: certificate = Pki().expired; break;
    }
    view.ClearLog();
    std::atomic<TlsRefusal> refusal{TlsRefusal::kNone};
    ScriptedRecorder recorder(answer, certificate, loop);
    SessionSettings settings = Settings(u"127.0.0.1");
    settings.connector = nullptr;
    settings.port = recorder.port();
    settings.secureChannelFactory = [&refusal, policy = c.policy] {
      return std::make_unique<ObservedChannel>(policy, &refusal);
    };
    Start(std::move(settings));

    if (c.link == Link::kRefused) {
      ASSERT_TRUE(WaitForLine("ended " + std::to_string(static_cast<int>(SessionEnd::kSecureLinkRefused))));
      EXPECT_EQ(refusal.load(), c.refusal);
      EXPECT_TRUE(view.Has("status: " + Narrow(c.refusal == TlsRefusal::kChangedCertificate
                                                    ? kStatusCertificateChanged
                                                    : kStatusSecureLinkRefused)));
      // No plain connection follows, so a login press has nowhere to send the password.
      view.userName = u"admin";
      view.password = u"s3cret";
      session.OnControlButton();
      session.StopSession();
      EXPECT_EQ(recorder.connections(), 1);
      EXPECT_TRUE(recorder.Records().empty());
    } else {
      ASSERT_TRUE(WaitForLine("status: " + Narrow(kStatusViewMode)));
      EXPECT_EQ(session.secureMode(), c.link == Link::kSecure);
      EXPECT_EQ(recorder.connections(), c.link == Link::kSecure ? 1 : 2);
      EXPECT_EQ(refusal.load(), TlsRefusal::kNone);
      session.StopSession();
    }
    // Only a failing certificate met under pin is remembered, and the one pinned earlier
    // is never replaced.
    std::optional<sc::Fingerprint> pinned = sc::FindPinnedCertificate(pinFile, "127.0.0.1");
    if (c.kind == Kind::kChanged || c.kind == Kind::kPinnedNowPlain) {
      EXPECT_EQ(pinned, pinnedEarlier);
    } else if (c.policy == TlsPolicy::kPin && c.kind == Kind::kUntrusted) {
      EXPECT_EQ(pinned, pinnedEarlier);  // the self-signed certificate, pinned now
    } else {
      EXPECT_FALSE(pinned);
    }
  }
}

TEST_F(SecureStart, APinnedCertificateIsKeptInTlsOnTheNextSessionAndCarriesTheCredentials) {
  sc::SetTlsPolicy(sc::TlsPolicy::kPin);
  for (int session_number = 0; session_number < 2; ++session_number) {
    SCOPED_TRACE(session_number);
    view.ClearLog();
    ScriptedRecorder recorder(FirstAnswer::kTls, Pki().selfSigned, loop);
    StartAgainst(recorder);
    ASSERT_TRUE(WaitForLine("status: " + Narrow(kStatusViewMode)));
    EXPECT_TRUE(session.secureMode());
    view.userName = u"admin";
    view.password = u"s3cret";
    session.OnControlButton();
    ASSERT_TRUE(WaitFor([&] { return recorder.Records().size() >= 2; }));
    auto credentials = EncodeCredentials(MakeCredentials(u"admin", u"s3cret"));
    EXPECT_EQ(recorder.Records()[1], std::vector<uint8_t>(credentials.begin(), credentials.end()));
    session.StopSession();
  }
  EXPECT_EQ(sc::FindPinnedCertificate(store_.pinFile().string(), "127.0.0.1"),
            sc::CertFingerprintSha256(Pki().selfSigned));
}

TEST(TlsRefusalWords, NameTheRecorderAndWhatToDo) {
  sctest::ScopedStore store;
  const std::string pins = store.pinFile().string();
  EXPECT_EQ(PlainPasswordWarning("10.0.0.5"),
            "the link to 10.0.0.5 is not encrypted: the password will cross the network in the clear");
  const std::string changed = DescribeTlsRefusal(TlsRefusal::kChangedCertificate, "10.0.0.5");
  EXPECT_NE(changed.find("10.0.0.5"), std::string::npos);
  EXPECT_NE(changed.find(pins), std::string::npos);
  sc::SetTlsPolicy(sc::TlsPolicy::kRequire);
  EXPECT_NE(DescribeTlsRefusal(TlsRefusal::kRecorderWithoutTls, "rec").find("VISTOREL_TLS_POLICY=require"),
            std::string::npos);
}

}  // namespace
