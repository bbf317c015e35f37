#pragma once
// The backend's certificate value. Only the OpenSSL adapter files include this header.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "secure_channel/certificate.h"

namespace sc {

struct CertContext {
  CertContext() = default;
  CertContext(const CertContext&) = delete;
  CertContext& operator=(const CertContext&) = delete;
  ~CertContext() {
    X509_free(x509);
    EVP_PKEY_free(key);
  }

  X509* x509 = nullptr;
  EVP_PKEY* key = nullptr;  // only for certificates of our own
  std::string friendlyName;
  std::string description;
  std::vector<Certificate> chain;  // what a peer sent behind its certificate
};

// Takes a reference on `x509` (and on `key` when given).
Certificate WrapCertificate(X509* x509, EVP_PKEY* key = nullptr);

}  // namespace sc
