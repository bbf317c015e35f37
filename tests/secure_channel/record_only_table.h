#pragma once
// The part of a test security package that has no handshake: no credentials, no context
// to make, nothing to ask of the peer. A package that only frames or seals its records
// derives from it and says how it sizes, makes and opens a record.

#include <cstdint>
#include <vector>

#include "secure_channel/sspi.h"

namespace sctest {

class RecordOnlyTable : public sc::SecurityFunctionTable {
 public:
  using S = sc::SECURITY_STATUS;
  S AcquireCredentialsHandle(const char*, uint32_t, const sc::SchannelCred&, sc::CredHandle*) override {
    return sc::SEC_E_UNSUPPORTED_FUNCTION;
  }
  S FreeCredentialsHandle(sc::CredHandle*) override { return sc::SEC_E_OK; }
  S InitializeSecurityContext(sc::CredHandle*, sc::CtxtHandle*, const char*, uint32_t, uint32_t, uint32_t,
                              sc::SecBufferDesc*, uint32_t, sc::CtxtHandle*, sc::SecBufferDesc*, uint32_t*) override {
    return sc::SEC_E_UNSUPPORTED_FUNCTION;
  }
  S AcceptSecurityContext(sc::CredHandle*, sc::CtxtHandle*, sc::SecBufferDesc*, uint32_t, uint32_t, sc::CtxtHandle*,
                          sc::SecBufferDesc*, uint32_t*) override {
    return sc::SEC_E_UNSUPPORTED_FUNCTION;
  }
  S DeleteSecurityContext(sc::CtxtHandle*) override { return sc::SEC_E_OK; }
  S FreeContextBuffer(void*) override { return sc::SEC_E_OK; }
  S QueryRemoteCertificate(sc::CtxtHandle*, sc::Certificate*) override { return sc::SEC_E_NO_CREDENTIALS; }
  S QueryIssuerList(sc::CtxtHandle*, std::vector<std::vector<uint8_t>>*) override {
    return sc::SEC_E_UNSUPPORTED_FUNCTION;
  }
  S QueryConnectionInfo(sc::CtxtHandle*, sc::SecPkgContext_ConnectionInfo*) override {
    return sc::SEC_E_UNSUPPORTED_FUNCTION;
  }
};

}  // namespace sctest
