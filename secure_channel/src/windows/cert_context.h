#pragma once
// The Windows backend's certificate value: a CryptoAPI certificate context with the
// properties the decisions read. Only the files of this backend include this header.
//
// The project's own headers come first: the system headers define the security
// package's statuses, buffer types and function names as macros, which would rewrite the
// declarations of sspi.h and certificate.h if they were seen before them.

#include "secure_channel/certificate.h"
#include "secure_channel/sspi.h"

#include <windows.h>
#include <wincrypt.h>

// Narrow-or-wide aliases of the system headers that share a name with ours.
#undef CertGetNameString

#include <string>
#include <vector>

namespace sc {

struct CertContext {
  CertContext() = default;
  CertContext(const CertContext&) = delete;
  CertContext& operator=(const CertContext&) = delete;
  ~CertContext() {
    if (context != nullptr) CertFreeCertificateContext(context);
  }

  PCCERT_CONTEXT context = nullptr;  // one reference, owned; its key is found through it
  std::vector<Certificate> chain;    // what a peer sent behind its certificate
};

// Takes a reference of its own on `context` (CertDuplicateCertificateContext); the caller
// keeps its own.
Certificate WrapCertificate(PCCERT_CONTEXT context);
// The context inside, or none. The reference stays the certificate's.
inline PCCERT_CONTEXT NativeContext(const Certificate& certificate) {
  return certificate ? certificate->context : nullptr;
}

}  // namespace sc
