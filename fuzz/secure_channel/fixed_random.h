#pragma once
// Random bytes for the TLS fuzz targets: OpenSSL draws them from a counter stream of the
// calling thread, which a target restarts before each input. A client that is fed the
// same server bytes then makes the same ClientHello, the same key share and the same
// Finished, so a recorded server flight stays valid input and mutations of it reach the
// end of the handshake. Each thread has its own stream: a server run beside the client
// (to record its flight) does not shift the client's.

#include <cstdint>
#include <string>

#include "secure_channel/certificate.h"

namespace fuzz_support {

// Replaces OpenSSL's random source for the rest of the process.
void InstallFixedRandom();
// Restarts the calling thread's stream.
void RestartFixedRandom(uint64_t seed);

// The client stream every TLS target starts its handshakes from.
inline constexpr uint64_t kClientSeed = 0x5EED0001;

// An authority and a server certificate for 127.0.0.1 issued by it, the same in every
// run (fixed random bytes, fixed times), so recorded flights carry a certificate that
// verifies against `trustFile`, the authority's PEM written into `directory`.
struct FixedPki {
  sc::Certificate authority;
  sc::Certificate server;
  std::string trustFile;
};
FixedPki MakeFixedPki(const std::string& directory);

}  // namespace fuzz_support
