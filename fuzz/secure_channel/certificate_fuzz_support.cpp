/*
 * Turns DER bytes into the store's certificates and back, with PEM text as the step between both
 * ways, and tells which statuses count as a chain verdict.
 */
#include "certificate_fuzz_support.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>

#include "secure_channel/sspi.h"

namespace fuzz_support {

void UseNoSystemRoots() {
  setenv("SSL_CERT_FILE", "/nonexistent/rl-fuzz-roots.pem", 1);
  setenv("SSL_CERT_DIR", "/nonexistent/rl-fuzz-roots", 1);
}

sc::Certificate CertificateFromDer(std::span<const uint8_t> der) {
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  // Four characters for every three bytes begun, plus the NUL that EVP_EncodeBlock appends: 100
  // bytes need 136 + 1. The resize drops the NUL, and the loop cuts the 136 into lines of 64, 64
  // and 8.
  std::string base64(4 * ((der.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), der.data(),
                                     static_cast<int>(der.size()));
  base64.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  for (std::size_t at = 0; at < base64.size(); at += 64) pem += base64.substr(at, 64) + "\n";
  pem += "-----END CERTIFICATE-----\n";
  return sc::CertFromPem(pem);
}

std::vector<uint8_t> DerOf(const sc::Certificate& certificate) {
  std::vector<uint8_t> der;
  const std::string pem = sc::CertToPem(certificate, false);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (x509 == nullptr) return der;
  unsigned char* bytes = nullptr;
  // Given a null pointer, i2d_X509 allocates the output itself, hence the OPENSSL_free below.
  const int length = i2d_X509(x509, &bytes);
  if (length > 0) der.assign(bytes, bytes + length);
  OPENSSL_free(bytes);
  X509_free(x509);
  return der;
}

bool IsChainVerdict(int32_t status) {
  return status == 0 || status == sc::CERT_E_EXPIRED || status == sc::CERT_E_UNTRUSTEDROOT ||
         status == sc::CERT_E_CN_NO_MATCH || status == sc::CERT_E_WRONG_USAGE ||
         status == sc::TRUST_E_CERT_SIGNATURE || status == sc::CERT_E_CHAINING || status == sc::E_FAIL;
}

}  // namespace fuzz_support
