#pragma once
// What the certificate fuzz targets share: a certificate from DER bytes (the form a peer
// sends), the DER of one, and a chain check that reads no system roots, so that each
// input costs microseconds, not the tens of milliseconds of the system's bundle.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "secure_channel/certificate.h"

namespace fuzz_support {

// Points the library's default roots at nothing (call once, before any chain check).
void UseNoSystemRoots();

// The certificate in `der`, through the PEM reader of the store; none when it does not
// parse.
sc::Certificate CertificateFromDer(std::span<const uint8_t> der);
std::vector<uint8_t> DerOf(const sc::Certificate& certificate);

// True when `status` is one of the verdicts a chain check may give.
bool IsChainVerdict(int32_t status);

}  // namespace fuzz_support
