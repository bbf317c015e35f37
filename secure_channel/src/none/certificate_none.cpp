// Certificates for builds without a TLS backend: none can be read or made, so every
// certificate the callers hold is empty and every check fails with the status a store
// without the certificate gives.

#include "secure_channel/certificate.h"
#include "secure_channel/sspi.h"

namespace sc {

// Never made: the certificates of this build are all empty.
struct CertContext {};

std::string CertGetNameString(const Certificate&, CertNameType) { return {}; }
bool CertSubjectIsIssuer(const Certificate&) { return false; }
bool CertHasDecodableExtension(const Certificate&, const char*) { return false; }
bool CertAllowsUsage(const Certificate&, const char*, bool) { return false; }
std::array<uint8_t, 20> CertThumbprint(const Certificate&) { return {}; }
std::array<uint8_t, 32> CertFingerprintSha256(const Certificate&) { return {}; }
bool CertHasPrivateKey(const Certificate&) { return false; }
std::string CertDescription(const Certificate&) { return {}; }
std::vector<uint8_t> CertIssuerNameDer(const Certificate&) { return {}; }
std::vector<uint8_t> CertSubjectNameDer(const Certificate&) { return {}; }
int64_t CertNotBefore(const Certificate&) { return 0; }
int64_t CertNotAfter(const Certificate&) { return 0; }
std::string CertSummary(const Certificate&) { return "no certificate (this build has no TLS)"; }
std::string CertToPem(const Certificate&, bool) { return {}; }
Certificate CertFromPem(std::string_view) { return nullptr; }

Certificate CertCreate(const CertificateRequest&, int32_t* error) {
  if (error != nullptr) *error = SEC_E_UNSUPPORTED_FUNCTION;
  return nullptr;
}

int32_t CertVerifyChain(const Certificate&, const ChainPolicy&) { return CERT_E_UNTRUSTEDROOT; }

std::vector<Certificate> CertPeerChain(const Certificate&) { return {}; }

bool CertStore::Open(const std::string& directory, int32_t* error) {
  // A store without certificates: nothing is read, nothing can be added.
  open_ = true;
  directory_ = directory;
  if (error != nullptr) *error = 0;
  return true;
}

std::vector<Certificate> CertStore::Enumerate() const { return {}; }

bool CertStore::Add(const Certificate&, int32_t* error) {
  if (error != nullptr) *error = SEC_E_UNSUPPORTED_FUNCTION;
  return false;
}

Certificate CertStore::FindByThumbprint(const std::array<uint8_t, 20>&) const { return nullptr; }

}  // namespace sc
