// A security package without TLS, for builds that have no TLS backend yet: it loads,
// but has no credentials to give, so every handshake ends before its first byte and the
// callers go on as with a peer that refuses TLS.

#include <cstring>

#include "secure_channel/sspi.h"

namespace sc {
namespace {

// The status of a package name that the system does not know.
constexpr SECURITY_STATUS SEC_E_SECPKG_NOT_FOUND = Status(0x80090305);

class NoTlsSecurityTable final : public SecurityFunctionTable {
 public:
  // The arguments are checked as the TLS backends check them; the one package there is
  // has nothing behind it.
  SECURITY_STATUS AcquireCredentialsHandle(const char* package, uint32_t, const SchannelCred& authData,
                                           CredHandle* credential) override {
    if (credential != nullptr) *credential = CredHandle{};
    if (package == nullptr || std::strcmp(package, kUnifiedSecurityPackage) != 0) return SEC_E_INVALID_PARAMETER;
    for (const Certificate& certificate : authData.paCred) {
      if (certificate == nullptr) return SEC_E_NO_CREDENTIALS;
    }
    return SEC_E_SECPKG_NOT_FOUND;
  }
  SECURITY_STATUS FreeCredentialsHandle(CredHandle* credential) override { return Release(credential); }

  SECURITY_STATUS InitializeSecurityContext(CredHandle* credential, CtxtHandle*, const char*, uint32_t,
                                            uint32_t, uint32_t, SecBufferDesc*, uint32_t, CtxtHandle* newContext,
                                            SecBufferDesc* output, uint32_t* contextAttr) override {
    return NoContext(credential, newContext, output, contextAttr);
  }
  SECURITY_STATUS AcceptSecurityContext(CredHandle* credential, CtxtHandle*, SecBufferDesc*, uint32_t,
                                        uint32_t, CtxtHandle* newContext, SecBufferDesc* output,
                                        uint32_t* contextAttr) override {
    return NoContext(credential, newContext, output, contextAttr);
  }
  SECURITY_STATUS DeleteSecurityContext(CtxtHandle* context) override { return Release(context); }
  SECURITY_STATUS FreeContextBuffer(void* buffer) override {
    // The package never hands out buffers; a null one is accepted as on Windows.
    return buffer == nullptr ? SEC_E_OK : SEC_E_INVALID_HANDLE;
  }

  SECURITY_STATUS QueryStreamSizes(CtxtHandle*, SecPkgContext_StreamSizes*) override { return SEC_E_INVALID_HANDLE; }
  SECURITY_STATUS QueryRemoteCertificate(CtxtHandle*, Certificate*) override { return SEC_E_INVALID_HANDLE; }
  SECURITY_STATUS QueryIssuerList(CtxtHandle*, std::vector<std::vector<uint8_t>>*) override {
    return SEC_E_INVALID_HANDLE;
  }
  SECURITY_STATUS QueryConnectionInfo(CtxtHandle*, SecPkgContext_ConnectionInfo*) override {
    return SEC_E_INVALID_HANDLE;
  }
  SECURITY_STATUS EncryptMessage(CtxtHandle*, uint32_t, SecBufferDesc*, uint32_t) override {
    return SEC_E_INVALID_HANDLE;
  }
  SECURITY_STATUS DecryptMessage(CtxtHandle*, SecBufferDesc*, uint32_t, uint32_t*) override {
    return SEC_E_INVALID_HANDLE;
  }

 private:
  // No handle is ever given out, so there is none to free.
  static SECURITY_STATUS Release(SecHandle* handle) {
    return handle != nullptr && handle->IsSet() ? SEC_E_INVALID_HANDLE : SEC_E_OK;
  }

  // A context step without credentials: nothing to send and no context made.
  static SECURITY_STATUS NoContext(CredHandle* credential, CtxtHandle* newContext, SecBufferDesc* output,
                                   uint32_t* contextAttr) {
    if (newContext != nullptr) *newContext = CtxtHandle{};
    if (contextAttr != nullptr) *contextAttr = 0;
    if (output != nullptr) {
      for (uint32_t index = 0; index < output->cBuffers && output->pBuffers != nullptr; ++index) {
        output->pBuffers[index].cbBuffer = 0;
      }
    }
    return credential == nullptr || !credential->IsSet() ? SEC_E_INVALID_HANDLE : SEC_E_NO_CREDENTIALS;
  }
};

}  // namespace

SecurityFunctionTable* InitSecurityInterface(int*) {
  // Lives as long as the process, as a loaded package does.
  static NoTlsSecurityTable table;
  return &table;
}

}  // namespace sc
