// The reading of PEM text: a trust file beside the system's roots, as the chain check
// loads it, and the certificate reader of the store and the pinned server certificate.
//
// Input: the trust file's text. A fixed server certificate, issued by a fixed authority,
// is checked against it; no system roots take part, so only the file can make it
// trusted. With RL_FUZZ_WRITE_SEEDS=DIR the target writes seeds made from the
// certificate encoder into DIR at start.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "certificate_fuzz_support.h"
#include "fuzz_support.h"
#include "secure_channel/sspi.h"

namespace {

namespace fs = std::filesystem;

using fuzz_support::Require;

fs::path directory;
sc::Certificate authority;
sc::Certificate server;
unsigned turn = 0;

void WriteSeeds(const fs::path& seeds) {
  sc::CertificateRequest other;
  other.commonName = "Other Authority";
  other.certificateAuthority = true;
  const sc::Certificate stranger = sc::CertCreate(other);
  const std::string ca = sc::CertToPem(authority, false);
  const struct {
    const char* name;
    std::string text;
  } files[] = {
      {"authority", ca},
      {"stranger_then_authority", sc::CertToPem(stranger, false) + ca},
      {"authority_with_key_and_comments", "# lab roots\n" + sc::CertToPem(authority, true) + "\ntrailing text\n"},
      {"server_alone", sc::CertToPem(server, false)},
  };
  for (const auto& file : files) fuzz_support::WriteSeed(seeds, file.name, file.text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::UseNoSystemRoots();
  directory = fuzz_support::ScratchDirectory("rl-fuzz-trust-");
  sc::CertificateRequest ca;
  ca.commonName = "Fuzz Authority";
  ca.certificateAuthority = true;
  authority = sc::CertCreate(ca);
  sc::CertificateRequest request;
  request.commonName = "127.0.0.1";
  request.ipAddresses = {"127.0.0.1"};
  request.usages = {sc::kOidServerAuthentication};
  request.issuer = authority;
  server = sc::CertCreate(request);
  if (!authority || !server) std::abort();
  if (const auto seeds = fuzz_support::SeedDirectory()) WriteSeeds(*seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Two names in turn, so that each check reads the file it was just given.
  const fs::path file = directory / (turn++ % 2 == 0 ? "trust-a.pem" : "trust-b.pem");
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(size));
  fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(turn));

  sc::ChainPolicy policy;
  policy.usages = {sc::kOidServerAuthentication};
  policy.serverName = "127.0.0.1";
  policy.extraTrustFile = file.string();
  const int32_t verdict = sc::CertVerifyChain(server, policy);
  Require(fuzz_support::IsChainVerdict(verdict));
  // Nothing but a certificate in the file can make the server trusted.
  if (verdict == 0) Require(text.find("-----BEGIN") != std::string_view::npos);

  // The store's reader: what it reads, it writes back as text that reads the same.
  if (const sc::Certificate first = sc::CertFromPem(text)) {
    const sc::Certificate again = sc::CertFromPem(sc::CertToPem(first, true));
    Require(again && sc::CertFingerprintSha256(again) == sc::CertFingerprintSha256(first));
    Require(sc::CertHasPrivateKey(again) == sc::CertHasPrivateKey(first));
  }
  return 0;
}
