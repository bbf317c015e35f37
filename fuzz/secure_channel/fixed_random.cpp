/*
 * Replaces OpenSSL's random method with a per-thread counter stream, and builds from that stream
 * an authority and a server certificate that repeat from run to run.
 */
#include "fixed_random.h"

// The random method is the one hook that reaches every draw of the library, the
// providers' key generation included; it is deprecated, not gone.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>

namespace fuzz_support {
namespace {

thread_local uint64_t state = 1;

// splitmix64: small, fast and well spread; nothing here needs more.
uint64_t Next() {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

int Bytes(unsigned char* buffer, int count) {
  // Each word gives eight bytes, lowest first, and what is left of the last one is discarded: a
  // request for 10 bytes draws two words and drops six bytes. The stream's position therefore
  // depends on the sizes of the requests, not just their total.
  for (int i = 0; i < count; i += 8) {
    const uint64_t word = Next();
    for (int j = 0; j < 8 && i + j < count; ++j) buffer[i + j] = static_cast<unsigned char>(word >> (8 * j));
  }
  return 1;
}
// Seed and Add ignore their input, so entropy the library mixes in cannot shift the stream.
int Seed(const void*, int) { return 1; }
int Add(const void*, int, double) { return 1; }
int Status() { return 1; }
void Cleanup() {}

const RAND_METHOD kFixedMethod = {Seed, Bytes, Cleanup, Add, Bytes, Status};

}  // namespace

void InstallFixedRandom() { RAND_set_rand_method(&kFixedMethod); }

void RestartFixedRandom(uint64_t seed) { state = seed; }

FixedPki MakeFixedPki(const std::string& directory) {
  constexpr uint64_t kCertificateSeed = 0x5EED0003;
  constexpr int64_t kNotBefore = 1577836800;  // 2020-01-01
  constexpr int64_t kNotAfter = 4102444800;   // 2100-01-01
  // Repeats only if InstallFixedRandom ran before. The calling thread's stream is left advanced,
  // so restart it before a handshake that must repeat.
  RestartFixedRandom(kCertificateSeed);
  FixedPki pki;
  sc::CertificateRequest ca;
  ca.commonName = "Fuzz Authority";
  ca.certificateAuthority = true;
  ca.notBefore = kNotBefore;
  ca.notAfter = kNotAfter;
  pki.authority = sc::CertCreate(ca);
  sc::CertificateRequest server;
  server.commonName = "127.0.0.1";
  server.ipAddresses = {"127.0.0.1"};
  server.usages = {sc::kOidServerAuthentication};
  server.issuer = pki.authority;
  server.notBefore = kNotBefore;
  server.notAfter = kNotAfter;
  pki.server = sc::CertCreate(server);
  if (!pki.authority || !pki.server) std::abort();
  pki.trustFile = directory + "/authority.pem";
  std::ofstream(pki.trustFile) << sc::CertToPem(pki.authority, false);
  return pki;
}

}  // namespace fuzz_support
