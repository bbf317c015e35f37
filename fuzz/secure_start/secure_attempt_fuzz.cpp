// The session's secure attempt under each TLS policy: the viewer's TLS client takes the
// first connection's bytes as the recorder's answer to its ClientHello; the policy then
// keeps the link, reconnects in plain (the second connection's bytes) or ends the
// session. Random bytes come from the fixed stream of the TLS targets, so a server
// flight recorded for that stream completes the handshake (the seeds carry the flights
// of the handshake target's corpus).
//
// With RL_FUZZ_WRITE_SEEDS=DIR and RL_FUZZ_FLIGHT=FILE (a seed of the handshake target
// for the viewer build) the target writes seeds into DIR at start: that flight followed
// by the rest of a greeting and a frame, and a plain greeting and frame for the
// reconnect, under each policy.
//
// Input: byte 0: bits 0-1 the policy (fallback, pin, require), bit 2 whether the
// recorder's authority is trusted, bits 3-5 the most bytes one read returns, bit 6
// whether a certificate was pinned for the address before (bit 7: another one than the
// recorder's); bytes 1-2
// (little-endian) how many of the rest the first connection carries; the second
// connection carries what follows.
//
// Checks: require never opens the plain connection, nor does pin when it refused; the
// viewer sends nothing in plain without a user; a secured link is one the policy
// allows; the pinned certificates stay one line for the one address.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "fixed_random.h"
#include "fuzz_support.h"
#include "quiet_view.h"
#include "remote_display/secure_start/vistorel_secure_channel.h"
#include "remote_display/session/recorder_codec.h"
#include "remote_display/session/screen_image.h"
#include "remote_display/session/session_state.h"
#include "remote_display/session/session_view.h"
#include "secure_channel/pinned_certificates.h"
#include "secure_channel/settings.h"
#include "session_worker.h"
#include "timing_scale.h"

using namespace remote_display;

namespace {

namespace fs = std::filesystem;

using fuzz_support::Require;

using fuzz_support::kClientSeed;
constexpr std::size_t kReadLimits[] = {SIZE_MAX, 1, 2, 5, 28, 64, 517, 4096};

fs::path directory;
std::string trustFile;
sc::Fingerprint serverFingerprint;

class FuzzStream final : public sc::ByteChannel {
 public:
  FuzzStream(std::span<const uint8_t> bytes, std::size_t limit, std::size_t* sent)
      : bytes_(bytes), limit_(limit), sent_(sent) {}
  int Receive(uint8_t* buffer, std::size_t capacity) override {
    if (closed_) return -1;
    const std::size_t count = std::min({capacity, bytes_.size(), limit_});
    std::copy_n(bytes_.begin(), count, buffer);
    bytes_ = bytes_.subspan(count);
    return static_cast<int>(count);
  }
  int Send(const uint8_t*, std::size_t length) override {
    *sent_ += length;
    return static_cast<int>(length);
  }
  bool IsOpen() const override { return !closed_; }
  void Close() override { closed_ = true; }

 private:
  std::span<const uint8_t> bytes_;
  std::size_t limit_;
  std::size_t* sent_;
  bool closed_ = false;
};

// The viewer's channel, with what its failed handshake allowed kept for the checks.
class ObservedChannel final : public SecureChannel {
 public:
  ObservedChannel(sc::TlsPolicy policy, TlsRefusal* refusal, bool* secured)
      : inner_(policy), refusal_(refusal), secured_(secured) {}
  int Handshake(sc::ByteChannel& stream, std::u16string_view serverName) override {
    const int result = inner_.Handshake(stream, serverName);
    *refusal_ = inner_.Refusal();
    *secured_ = result == 0;
    if (result == 0) Require(inner_.Refusal() == TlsRefusal::kNone);
    return result;
  }
  int SendEncrypted(sc::ByteChannel& stream, std::span<const uint8_t> message) override {
    return inner_.SendEncrypted(stream, message);
  }
  TlsRefusal Refusal() const override { return inner_.Refusal(); }

 private:
  VistorelSecureChannel inner_;
  TlsRefusal* refusal_;
  bool* secured_;
};

// Keeps how the session ended.
class EndWatchingView final : public fuzz_support::QuietView {
 public:
  void OnSessionEndReport(const SessionEndReport& report) override { ended = report; }
  SessionEndReport ended{SessionEnd::kConnectionLost};
};

std::size_t PinLines() {
  std::ifstream in(sc::PinnedCertificatesFile());
  std::size_t lines = 0;
  std::string line;
  while (std::getline(in, line)) ++lines;
  return lines;
}

void WriteSeeds(const fs::path& seeds, const fs::path& flightFile) {
  std::ifstream in(flightFile, std::ios::binary);
  std::vector<uint8_t> flight((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (flight.size() < 2) return;
  flight.erase(flight.begin());  // the handshake target's own header byte
  // Its flight ends in the first bytes of a greeting; the rest of one follows here.
  const auto greeting = EncodeGreeting("1.0.0.10", 0, 0);
  constexpr std::size_t kTailInFlight = 10;
  std::vector<uint8_t> frames;
  const uint16_t words[] = {4, 0xF800, 2, 0x07E0};
  AppendFrameUpdate(FrameHeader{0, 4, 0, 0, 4, 1}, words, false, &frames);
  std::vector<uint8_t> secure = flight;
  secure.insert(secure.end(), greeting.begin() + kTailInFlight, greeting.end());
  secure.insert(secure.end(), frames.begin(), frames.end());
  std::vector<uint8_t> plain(greeting.begin(), greeting.end());
  plain.insert(plain.end(), frames.begin(), frames.end());
  // The header byte, the first connection's length, its bytes; a plain greeting and
  // frame on the second connection.
  auto write = [&](const std::string& name, uint8_t header, const std::vector<uint8_t>& firstConnection) {
    std::vector<uint8_t> bytes = {header, static_cast<uint8_t>(firstConnection.size()),
                                  static_cast<uint8_t>(firstConnection.size() >> 8)};
    bytes.insert(bytes.end(), firstConnection.begin(), firstConnection.end());
    bytes.insert(bytes.end(), plain.begin(), plain.end());
    fuzz_support::WriteSeed(seeds, name, bytes);
  };
  const char* const names[] = {"fallback", "pin", "require"};
  for (uint8_t policy = 0; policy < 3; ++policy) {
    for (uint8_t trusted = 0; trusted < 2; ++trusted)
      write(std::string(names[policy]) + (trusted ? "_trusted" : "_untrusted"),
            static_cast<uint8_t>(policy | (trusted << 2)), secure);
    if (policy == 1) {
      // Pinned before: the recorder's own certificate, and another one.
      write("pin_same_as_pinned", static_cast<uint8_t>(policy | 0x40), secure);
      write("pin_changed", static_cast<uint8_t>(policy | 0xC0), secure);
    }
    // A recorder without TLS: it greets in plain at once, on both connections.
    write(std::string(names[policy]) + "_plain_recorder", policy, plain);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::InstallFixedRandom();
  // The reconnect delay and every other pause: 1 ms.
  timing_scale::testing::SetScale(1, 1000);
  directory = fuzz_support::ScratchDirectory("rl-fuzz-attempt-");
  sc::SetCertificateStoreDirectory((directory / "certificates").string());
  const fuzz_support::FixedPki pki = fuzz_support::MakeFixedPki(directory.string());
  trustFile = pki.trustFile;
  serverFingerprint = sc::CertFingerprintSha256(pki.server);
  const std::optional<fs::path> seeds = fuzz_support::SeedDirectory();
  const char* flight = std::getenv("RL_FUZZ_FLIGHT");
  if (seeds && flight != nullptr) WriteSeeds(*seeds, flight);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static const sc::TlsPolicy kPolicies[] = {sc::TlsPolicy::kFallback, sc::TlsPolicy::kPin, sc::TlsPolicy::kRequire};
  const sc::TlsPolicy policy = kPolicies[(data[0] & 3) % 3];
  const bool trusted = (data[0] & 4) != 0;
  const std::size_t limit = kReadLimits[(data[0] >> 3) & 7];
  std::span<const uint8_t> rest(data + 3, size - 3);
  const std::size_t firstLength = std::min<std::size_t>(data[1] | (std::size_t{data[2]} << 8), rest.size());
  const std::span<const uint8_t> first = rest.first(firstLength);
  const std::span<const uint8_t> second = rest.subspan(firstLength);

  // Without the authority's trust file, a completed handshake meets a certificate that
  // fails verification, which pin keeps.
  sc::SetTrustFile(sc::Product::kVistorel, trusted ? trustFile : std::string());
  // What was pinned before belongs to the input, not to the inputs before it.
  std::error_code ignored;
  fs::remove(sc::PinnedCertificatesFile(), ignored);
  if ((data[0] & 0x40) != 0) {
    sc::Fingerprint earlier = serverFingerprint;
    if ((data[0] & 0x80) != 0) earlier.fill(0xAB);
    Require(sc::CheckPinnedCertificate(sc::PinnedCertificatesFile(), "127.0.0.1", earlier) == sc::PinCheck::kFirstUse);
  }

  EndWatchingView view;
  int connects = 0;
  std::size_t sentFirst = 0, sentSecond = 0;
  TlsRefusal refusal = TlsRefusal::kNone;
  bool secured = false;
  SessionSettings settings;
  settings.address = u"127.0.0.1";
  settings.width = 320;
  settings.height = 240;
  settings.connector = [&](uint32_t, uint16_t, int*) -> std::unique_ptr<sc::ByteChannel> {
    ++connects;
    if (connects == 1) return std::make_unique<FuzzStream>(first, limit, &sentFirst);
    return std::make_unique<FuzzStream>(second, limit, &sentSecond);
  };
  settings.secureChannelFactory = [&] { return std::make_unique<ObservedChannel>(policy, &refusal, &secured); };

  fuzz_support::RestartFixedRandom(kClientSeed);
  auto state = std::make_shared<SessionState>(&view, settings);
  RunSession(state);
  std::unique_ptr<ScreenImage> standIn = ScreenImage::Create(320, 240);
  state->events.Drain(view, standIn.get());

  Require(connects >= 1 && connects <= 2);
  if (connects == 2) {
    // A plain reconnect only after a failed handshake that the policy let go.
    Require(!secured && refusal == TlsRefusal::kNone && policy != sc::TlsPolicy::kRequire);
  }
  if (refusal != TlsRefusal::kNone) {
    Require(connects == 1 && policy != sc::TlsPolicy::kFallback);
    Require(view.ended.reason == SessionEnd::kSecureLinkRefused && view.ended.tlsRefusal == refusal);
  }
  Require(sentSecond == 0);  // nobody pressed a button
  Require(!state->CurrentImage());
  Require(PinLines() <= 1);
  return 0;
}
