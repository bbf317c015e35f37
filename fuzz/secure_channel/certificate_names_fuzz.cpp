// The host-name decisions on certificates from the wire: the wildcard rule of the store
// search, the choice of a certificate for a requested name, and the chain check's name
// and address comparison, on certificates parsed from arbitrary DER.
//
// Input: byte 0 the host name's length, byte 1 the pattern's (each modulo 65), then the
// host name, the pattern, and the rest as a certificate's DER. With RL_FUZZ_WRITE_SEEDS=DIR
// the target writes seeds made from the certificate encoder into DIR at start.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "certificate_fuzz_support.h"
#include "fuzz_support.h"
#include "secure_channel/tls_certificate.h"

namespace {

namespace fs = std::filesystem;

using fuzz_support::Require;

std::string trustFile;
sc::Certificate authority;

void WriteSeeds(const fs::path& directory) {
  struct Seed {
    const char* name;
    std::string host;
    std::string pattern;
    sc::CertificateRequest request;
  };
  sc::CertificateRequest withNames;
  withNames.commonName = "recorder.lab.example";
  withNames.dnsNames = {"recorder.lab.example", "*.cells.lab.example"};
  withNames.ipAddresses = {"10.0.0.5"};
  withNames.usages = {sc::kOidServerAuthentication};
  withNames.issuer = authority;
  sc::CertificateRequest wildcard;
  wildcard.commonName = "*.lab.example";
  wildcard.issuer = authority;
  sc::CertificateRequest selfSigned;
  selfSigned.commonName = "10.0.0.5";
  const Seed seeds[] = {
      {"alternative_names", "recorder.lab.example", "*.lab.example", withNames},
      {"address_name", "10.0.0.5", "10.0.0.5", withNames},
      {"wildcard_common_name", "x.lab.example", "*.lab.example", wildcard},
      {"self_signed_address", "10.0.0.5", "*.0.0.5", selfSigned},
  };
  for (const Seed& seed : seeds) {
    std::string bytes;
    bytes.push_back(static_cast<char>(seed.host.size()));
    bytes.push_back(static_cast<char>(seed.pattern.size()));
    bytes += seed.host + seed.pattern;
    const std::vector<uint8_t> der = fuzz_support::DerOf(sc::CertCreate(seed.request));
    bytes.append(der.begin(), der.end());
    fuzz_support::WriteSeed(directory, seed.name, bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::UseNoSystemRoots();
  const fs::path directory = fuzz_support::ScratchDirectory("rl-fuzz-names-");
  sc::CertificateRequest ca;
  ca.commonName = "Fuzz Authority";
  ca.certificateAuthority = true;
  authority = sc::CertCreate(ca);
  trustFile = (directory / "authority.pem").string();
  std::ofstream(trustFile) << sc::CertToPem(authority, false);
  if (const auto seeds = fuzz_support::SeedDirectory()) WriteSeeds(*seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::span<const uint8_t> rest(data + 2, size - 2);
  const std::size_t hostLength = std::min<std::size_t>(data[0] % 65, rest.size());
  const std::string host(reinterpret_cast<const char*>(rest.data()), hostLength);
  rest = rest.subspan(hostLength);
  const std::size_t patternLength = std::min<std::size_t>(data[1] % 65, rest.size());
  const std::string pattern(reinterpret_cast<const char*>(rest.data()), patternLength);
  rest = rest.subspan(patternLength);

  using Decisions = sc::CV7TLSCertificate;
  const bool match = Decisions::WildcardMatch(pattern, host);
  if (pattern == host) Require(match);
  // Apart from equal texts, only a pattern that starts with "*" matches, and only a host
  // with a dot in it.
  if (match && pattern != host) Require(pattern[0] == '*' && host.find('.') != std::string::npos);

  const sc::Certificate certificate = fuzz_support::CertificateFromDer(rest);
  if (!certificate) return 0;
  const bool alternativeNames = sc::CertHasDecodableExtension(certificate, sc::kOidSubjectAltName) ||
                                sc::CertHasDecodableExtension(certificate, sc::kOidSubjectAltNameOld);
  const std::string commonName = sc::CertGetNameString(certificate, sc::CertNameType::kCommonName);
  const bool meant = Decisions::MatchesHostName(certificate, host);
  Require(meant == (alternativeNames || (!commonName.empty() && Decisions::WildcardMatch(commonName, host))));
  (void)sc::CertGetNameString(certificate, sc::CertNameType::kFriendlyDisplay);
  (void)sc::CertGetNameString(certificate, sc::CertNameType::kSimpleDisplay);
  (void)sc::CertSummary(certificate);

  sc::ChainPolicy policy;
  policy.usages = {sc::kOidServerAuthentication, sc::kOidMicrosoftServerGated, sc::kOidNetscapeServerGated};
  policy.serverName = host;
  policy.extraTrustFile = trustFile;
  Require(fuzz_support::IsChainVerdict(sc::CertVerifyChain(certificate, policy)));
  Require(fuzz_support::IsChainVerdict(Decisions::VerifyServerCertificate(certificate, host.empty() ? "x" : host)));
  return 0;
}
