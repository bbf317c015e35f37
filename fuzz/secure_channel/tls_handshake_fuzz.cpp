// The TLS client's handshake on the real OpenSSL backend, fed a server's bytes: the
// handshake loop, the record-by-record reads of the viewer build, the paced reads of
// the peer services build, the certificate check and the first encrypted send.
//
// Random bytes come from a fixed stream restarted before each input (fixed_random.h),
// so the client's ClientHello and keys repeat, and a server flight recorded against
// them (the seed corpus) takes the client through the whole handshake; mutations of its
// records reach every step on the way. With RL_FUZZ_WRITE_SEEDS=DIR the target records
// those flights into DIR at start.
//
// Input: byte 0 picks the build (bit 0: peer services) and the most bytes one read
// returns (bits 1-3); the rest is what the server sends.
//
// Checks: a secured client says so and its outcome agrees; a secured viewer build has
// read up to a record boundary and no further, so the recorder's plain bytes behind the
// last handshake record stay unread; a secured client can send a record.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "fixed_random.h"
#include "fuzz_support.h"
#include "secure_channel/certificate.h"
#include "secure_channel/record_format.h"
#include "secure_channel/settings.h"
#include "secure_channel/sspi.h"
#include "secure_channel/tls_client.h"
#include "secure_channel/tls_server.h"
#include "timing_scale.h"

namespace {

namespace fs = std::filesystem;

using fuzz_support::Require;

using fuzz_support::kClientSeed;
constexpr uint64_t kServerSeed = 0x5EED0002;
constexpr std::size_t kReadLimits[] = {SIZE_MAX, 1, 2, 5, 6, 64, 517, 4096};

// What the recorder sends right behind its last handshake record, raw: a greeting.
const std::vector<uint8_t> kPlainTail = {0x00, 0x00, '1', '.', '0', '.', '0', '.', '1', '0'};

// The server's bytes, handed out at most `limit` at a time.
class ReplayChannel final : public sc::ByteChannel {
 public:
  ReplayChannel(std::span<const uint8_t> bytes, std::size_t limit) : bytes_(bytes), limit_(limit) {}
  int Send(const uint8_t*, std::size_t length) override { return static_cast<int>(length); }
  int Receive(uint8_t* buffer, std::size_t capacity) override {
    const std::size_t count = std::min({capacity, limit_, bytes_.size() - consumed_});
    if (count == 0) return 0;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(consumed_), count, buffer);
    consumed_ += count;
    return static_cast<int>(count);
  }
  bool IsOpen() const override { return true; }
  void Close() override {}
  std::size_t consumed() const { return consumed_; }

 private:
  std::span<const uint8_t> bytes_;
  std::size_t limit_;
  std::size_t consumed_ = 0;
};

// Whether `offset` lies on a record boundary of `bytes` (walked from the start).
bool OnRecordBoundary(std::span<const uint8_t> bytes, std::size_t offset) {
  std::size_t at = 0;
  while (at < offset) {
    const long size = sc::TlsRecordSize(bytes.data() + at, bytes.size() - at);
    if (size <= 0) return false;
    at += static_cast<std::size_t>(size);
  }
  return at == offset;
}

// One direction of an in-memory connection.
class Pipe {
 public:
  void Put(const uint8_t* data, std::size_t length) {
    std::lock_guard<std::mutex> guard(mutex_);
    bytes_.insert(bytes_.end(), data, data + length);
    ready_.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> guard(mutex_);
    closed_ = true;
    ready_.notify_all();
  }
  int Take(uint8_t* buffer, std::size_t capacity) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ready_.wait_for(lock, std::chrono::seconds(10), [&] { return closed_ || !bytes_.empty(); })) return -1;
    const std::size_t count = std::min(capacity, bytes_.size());
    std::copy_n(bytes_.begin(), count, buffer);
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(count));
    return static_cast<int>(count);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<uint8_t> bytes_;
  bool closed_ = false;
};

class PipeChannel final : public sc::ByteChannel {
 public:
  PipeChannel(Pipe& in, Pipe& out) : in_(in), out_(out) {}
  int Send(const uint8_t* data, std::size_t length) override {
    out_.Put(data, length);
    return static_cast<int>(length);
  }
  int Receive(uint8_t* buffer, std::size_t capacity) override { return in_.Take(buffer, capacity); }
  bool IsOpen() const override { return true; }
  void Close() override { out_.Close(); }

 private:
  Pipe& in_;
  Pipe& out_;
};

// Runs a server handshake on `channel` with `certificate` and returns every byte it
// sent, the plain tail behind them.
std::vector<uint8_t> ServeOnce(sc::ByteChannel& channel, const sc::Certificate& certificate) {
  fuzz_support::RestartFixedRandom(kServerSeed);
  std::vector<uint8_t> sent;
  sc::SecurityFunctionTable* table = sc::InitSecurityInterface();
  sc::SchannelCred data;
  data.paCred = {certificate};
  data.grbitEnabledProtocols = sc::kServerProtocols;
  sc::CredHandle credential;
  sc::CtxtHandle context;
  if (table->AcquireCredentialsHandle(sc::kUnifiedSecurityPackage, sc::SECPKG_CRED_INBOUND, data, &credential) != 0)
    return sent;
  std::vector<uint8_t> buffer;
  std::vector<uint8_t> chunk(16384);
  for (int pass = 0; pass < 32; ++pass) {
    const int received = channel.Receive(chunk.data(), chunk.size());
    if (received <= 0) break;
    buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + received);
    sc::SecBuffer in[2] = {{static_cast<uint32_t>(buffer.size()), sc::SECBUFFER_TOKEN, buffer.data()}, {}};
    sc::SecBufferDesc input{sc::SECBUFFER_VERSION, 2, in};
    sc::SecBuffer token{0, sc::SECBUFFER_TOKEN, nullptr};
    sc::SecBufferDesc output{sc::SECBUFFER_VERSION, 1, &token};
    uint32_t attributes = 0;
    const bool first = !context.IsSet();
    const sc::SECURITY_STATUS status = table->AcceptSecurityContext(
        &credential, first ? nullptr : &context, &input, sc::kServerContextFlags, 0, first ? &context : nullptr,
        &output, &attributes);
    if (token.pvBuffer != nullptr) {
      const auto* bytes = static_cast<const uint8_t*>(token.pvBuffer);
      sent.insert(sent.end(), bytes, bytes + token.cbBuffer);
      channel.Send(bytes, token.cbBuffer);
      table->FreeContextBuffer(token.pvBuffer);
    }
    if (status == sc::SEC_E_INCOMPLETE_MESSAGE) continue;
    const std::size_t extra = in[1].BufferType == sc::SECBUFFER_EXTRA ? in[1].cbBuffer : 0;
    buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(std::min(extra, buffer.size())));
    if (status != sc::SEC_I_CONTINUE_NEEDED) break;
  }
  if (context.IsSet()) table->DeleteSecurityContext(&context);
  table->FreeCredentialsHandle(&credential);
  sent.insert(sent.end(), kPlainTail.begin(), kPlainTail.end());
  return sent;
}

// The server's flight against the fixed client of `product`.
std::vector<uint8_t> RecordFlight(sc::Product product, const sc::Certificate& certificate) {
  Pipe toServer, toClient;
  PipeChannel client(toClient, toServer), server(toServer, toClient);
  std::vector<uint8_t> flight;
  std::thread serverThread([&] { flight = ServeOnce(server, certificate); });
  fuzz_support::RestartFixedRandom(kClientSeed);
  sc::TlsClient tls(product);
  tls.Handshake(client, u"127.0.0.1");
  tls.Release();
  toServer.Close();
  serverThread.join();
  return flight;
}

void WriteSeeds(const fs::path& directory, const sc::Certificate& certificate) {
  // A first handshake of the process may draw bytes that later ones do not.
  RecordFlight(sc::Product::kVistorel, certificate);
  const struct {
    const char* name;
    uint8_t header;
    sc::Product product;
  } seeds[] = {
      {"viewer_whole_reads", 0x00, sc::Product::kVistorel},
      {"viewer_one_byte_reads", 0x02, sc::Product::kVistorel},
      {"peer_services", 0x01, sc::Product::kQuorell},
  };
  for (const auto& seed : seeds) {
    std::vector<uint8_t> bytes = RecordFlight(seed.product, certificate);
    bytes.insert(bytes.begin(), seed.header);
    fuzz_support::WriteSeed(directory, seed.name, bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::InstallFixedRandom();
  // The peer services build pauses after every handshake read; here the pause is 1 ms.
  timing_scale::testing::SetScale(1, 1000);
  const fs::path directory = fuzz_support::ScratchDirectory("rl-fuzz-tls-");
  sc::SetCertificateStoreDirectory((directory / "certificates").string());
  const fuzz_support::FixedPki pki = fuzz_support::MakeFixedPki(directory.string());
  sc::SetTrustFile(sc::Product::kVistorel, pki.trustFile);
  sc::SetTrustFile(sc::Product::kQuorell, pki.trustFile);
  if (const auto seeds = fuzz_support::SeedDirectory()) WriteSeeds(*seeds, pki.server);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const sc::Product product = (data[0] & 1) != 0 ? sc::Product::kQuorell : sc::Product::kVistorel;
  const std::size_t limit = kReadLimits[(data[0] >> 1) & 7];
  const std::span<const uint8_t> server(data + 1, size - 1);

  fuzz_support::RestartFixedRandom(kClientSeed);
  ReplayChannel channel(server, limit);
  sc::TlsClient client(product);
  const sc::SECURITY_STATUS status = client.Handshake(channel, u"127.0.0.1");
  Require((status == sc::SEC_E_OK) == client.secured());
  Require((status == sc::SEC_E_OK) == (client.outcome() == sc::HandshakeOutcome::kSecured));
  if (channel.consumed() == 0) Require(client.outcome() == sc::HandshakeOutcome::kNoTls);
  if (status == sc::SEC_E_OK) {
    if (product == sc::Product::kVistorel) Require(OnRecordBoundary(server, channel.consumed()));
    const uint8_t request[] = {3, 0, 7, 0};
    Require(client.SendEncrypted(channel, request, sizeof request).status == sc::SEC_E_OK);
  }
  client.Release();
  return 0;
}
