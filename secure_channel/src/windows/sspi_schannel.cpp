// The security package operations on the system's own Schannel. The function table comes
// from InitSecurityInterfaceW of Secur32.dll, loaded at run time and kept for the life of
// the process; every operation here is one call into it, with the project's buffers,
// handles and certificates turned into the system's and back.
//
// The credentials keep what the caller asks for (TLS 1.2 for the client, manual
// validation, no default credentials) and always add SCH_USE_STRONG_CRYPTO, so that the
// weak cipher suites the OpenSSL backend never offers stay off here too.

#include "windows/cert_context.h"

#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>

// The system's narrow-or-wide aliases that share a name with the project's table.
#undef AcquireCredentialsHandle
#undef InitializeSecurityContext
#undef QueryContextAttributes
#undef SecurityFunctionTable
#undef PSecurityFunctionTable
#undef InitSecurityInterface

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/socket.h"
#include "platform/text.h"
#include "secure_channel/record_format.h"

namespace sc {
namespace {

std::wstring Wide(const char* text) {
  if (text == nullptr) return {};
  std::u16string utf16 = platform::Utf8ToUtf16(text);
  return std::wstring(utf16.begin(), utf16.end());
}

::SecHandle ToNative(const SecHandle& handle) { return ::SecHandle{handle.dwLower, handle.dwUpper}; }
SecHandle FromNative(const ::SecHandle& handle) { return SecHandle{handle.dwLower, handle.dwUpper}; }

// A buffer list as the system sees it, for the length of one call; CopyBack hands the
// types, lengths and places the call wrote to the caller's list.
class NativeBuffers {
 public:
  explicit NativeBuffers(SecBufferDesc* desc) : desc_(desc) {
    if (desc_ == nullptr) return;
    for (uint32_t i = 0; i < desc_->cBuffers && desc_->pBuffers != nullptr; ++i) {
      const SecBuffer& buffer = desc_->pBuffers[i];
      buffers_.push_back(::SecBuffer{buffer.cbBuffer, buffer.BufferType, buffer.pvBuffer});
    }
    native_.ulVersion = desc_->ulVersion;
    native_.cBuffers = static_cast<unsigned long>(buffers_.size());
    native_.pBuffers = buffers_.data();
  }
  ::SecBufferDesc* get() { return desc_ != nullptr ? &native_ : nullptr; }
  void CopyBack() {
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
      desc_->pBuffers[i] = SecBuffer{static_cast<uint32_t>(buffers_[i].cbBuffer),
                                     static_cast<uint32_t>(buffers_[i].BufferType), buffers_[i].pvBuffer};
    }
  }

 private:
  SecBufferDesc* desc_;
  std::vector<::SecBuffer> buffers_;
  ::SecBufferDesc native_{};
};

// Bytes that cannot begin a TLS record end a handshake step at once. The system's package
// (Wine's at least) takes any five bytes as a record header and waits for the length they
// name, so a peer that answers with something else would hold the handshake until its
// read times out.
bool StartsWithImpossibleRecord(const SecBufferDesc* input) {
  if (input == nullptr || input->cBuffers == 0 || input->pBuffers == nullptr) return false;
  const SecBuffer& token = input->pBuffers[0];
  if (token.BufferType != SECBUFFER_TOKEN || token.pvBuffer == nullptr) return false;
  return TlsRecordSize(static_cast<const uint8_t*>(token.pvBuffer), token.cbBuffer) < 0;
}

// The caller's context, or none on a first step (no handle, or one not yet set).
struct ContextArgument {
  explicit ContextArgument(const CtxtHandle* context) {
    if (context != nullptr && context->IsSet()) {
      handle = ToNative(*context);
      pointer = &handle;
    }
  }
  ::CtxtHandle handle{};
  ::CtxtHandle* pointer = nullptr;
};

std::string CipherName(const ::SecPkgContext_ConnectionInfo& info) {
  const char* name = nullptr;
  switch (info.aiCipher) {
    case CALG_AES_128: name = "AES_128"; break;
    case CALG_AES_192: name = "AES_192"; break;
    case CALG_AES_256: name = "AES_256"; break;
    case CALG_3DES: name = "3DES"; break;
    case CALG_RC4: name = "RC4"; break;
    default: break;
  }
  char text[48];
  if (name != nullptr) {
    std::snprintf(text, sizeof text, "%s (%lu bits)", name, static_cast<unsigned long>(info.dwCipherStrength));
  } else {
    std::snprintf(text, sizeof text, "cipher 0x%x (%lu bits)", static_cast<unsigned>(info.aiCipher),
                  static_cast<unsigned long>(info.dwCipherStrength));
  }
  return text;
}

// The handles this table gave out and has not yet freed. The system's package takes a
// handle's words as its own pointers, so a made-up or already freed handle is refused
// here instead of being handed on.
class IssuedHandles {
 public:
  void Add(const SecHandle& handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    handles_.insert({handle.dwLower, handle.dwUpper});
  }
  bool Contains(const SecHandle* handle) {
    if (handle == nullptr) return false;
    std::lock_guard<std::mutex> guard(mutex_);
    return handles_.count({handle->dwLower, handle->dwUpper}) != 0;
  }
  bool Remove(const SecHandle* handle) {
    if (handle == nullptr) return false;
    std::lock_guard<std::mutex> guard(mutex_);
    return handles_.erase({handle->dwLower, handle->dwUpper}) != 0;
  }

 private:
  std::mutex mutex_;
  std::set<std::pair<uintptr_t, uintptr_t>> handles_;
};

class SchannelSecurityTable final : public SecurityFunctionTable {
 public:
  explicit SchannelSecurityTable(PSecurityFunctionTableW table) : table_(table) {}

  SECURITY_STATUS AcquireCredentialsHandle(const char* package, uint32_t credentialUse, const SchannelCred& authData,
                                           CredHandle* credential) override {
    if (credential == nullptr || package == nullptr || std::strcmp(package, kUnifiedSecurityPackage) != 0) {
      return SEC_E_INVALID_PARAMETER;  // the one package this table stands for
    }
    *credential = CredHandle{};
    std::vector<PCCERT_CONTEXT> certificates;
    for (const Certificate& certificate : authData.paCred) {
      if (NativeContext(certificate) == nullptr) return SEC_E_NO_CREDENTIALS;
      certificates.push_back(NativeContext(certificate));
    }
    SCHANNEL_CRED native{};
    native.dwVersion = authData.dwVersion;
    native.cCreds = static_cast<DWORD>(certificates.size());
    native.paCred = certificates.empty() ? nullptr : certificates.data();
    native.grbitEnabledProtocols = authData.grbitEnabledProtocols;
    native.dwFlags = authData.dwFlags | SCH_USE_STRONG_CRYPTO;
    std::wstring packageName = Wide(package);
    ::CredHandle handle{};
    TimeStamp expiry{};
    SECURITY_STATUS status = table_->AcquireCredentialsHandleW(
        nullptr, const_cast<wchar_t*>(packageName.c_str()), credentialUse, nullptr, &native, nullptr, nullptr,
        &handle, &expiry);
    if (status == SEC_E_OK) {
      *credential = FromNative(handle);
      credentials_.Add(*credential);
    }
    return status;
  }

  SECURITY_STATUS FreeCredentialsHandle(CredHandle* credential) override {
    if (!credentials_.Remove(credential)) return SEC_E_INVALID_HANDLE;
    ::CredHandle handle = ToNative(*credential);
    SECURITY_STATUS status = table_->FreeCredentialsHandle(&handle);
    *credential = CredHandle{};
    return status;
  }

  SECURITY_STATUS InitializeSecurityContext(CredHandle* credential, CtxtHandle* context, const char* targetName,
                                            uint32_t contextReq, uint32_t reserved1, uint32_t targetDataRep,
                                            SecBufferDesc* input, uint32_t reserved2, CtxtHandle* newContext,
                                            SecBufferDesc* output, uint32_t* contextAttr) override {
    if (!credentials_.Contains(credential) || !KnownOrFirst(context)) return SEC_E_INVALID_HANDLE;
    if (StartsWithImpossibleRecord(input)) return SEC_E_ILLEGAL_MESSAGE;
    ::CredHandle nativeCredential = ToNative(*credential);
    ContextArgument existing(context);
    // A server name is sent only for host names: the extension carries no addresses.
    uint32_t address = 0;
    bool named = targetName != nullptr && *targetName != '\0' && !platform::net::ParseAddress(targetName, &address);
    std::wstring target = named ? Wide(targetName) : std::wstring();
    NativeBuffers in(input);
    NativeBuffers out(output);
    ::CtxtHandle created{};
    unsigned long attributes = 0;
    TimeStamp expiry{};
    SECURITY_STATUS status = table_->InitializeSecurityContextW(
        &nativeCredential, existing.pointer, named ? const_cast<wchar_t*>(target.c_str()) : nullptr,
        contextReq, reserved1, targetDataRep, in.get(), reserved2, &created, out.get(), &attributes, &expiry);
    Finish(in, out, attributes, contextAttr);
    Register(newContext, created);
    return status;
  }

  // Kept to the one call: Wine's Schannel has no server side (it answers
  // SEC_E_UNSUPPORTED_FUNCTION), so this path runs only on Windows itself.
  SECURITY_STATUS AcceptSecurityContext(CredHandle* credential, CtxtHandle* context, SecBufferDesc* input,
                                        uint32_t contextReq, uint32_t targetDataRep, CtxtHandle* newContext,
                                        SecBufferDesc* output, uint32_t* contextAttr) override {
    if (!credentials_.Contains(credential) || !KnownOrFirst(context)) return SEC_E_INVALID_HANDLE;
    if (StartsWithImpossibleRecord(input)) return SEC_E_ILLEGAL_MESSAGE;
    ::CredHandle nativeCredential = ToNative(*credential);
    ContextArgument existing(context);
    NativeBuffers in(input);
    NativeBuffers out(output);
    ::CtxtHandle created{};
    unsigned long attributes = 0;
    TimeStamp expiry{};
    SECURITY_STATUS status =
        table_->AcceptSecurityContext(&nativeCredential, existing.pointer, in.get(), contextReq, targetDataRep,
                                      &created, out.get(), &attributes, &expiry);
    Finish(in, out, attributes, contextAttr);
    Register(newContext, created);
    return status;
  }

  SECURITY_STATUS DeleteSecurityContext(CtxtHandle* context) override {
    if (!contexts_.Remove(context)) return SEC_E_INVALID_HANDLE;
    ::CtxtHandle handle = ToNative(*context);
    SECURITY_STATUS status = table_->DeleteSecurityContext(&handle);
    *context = CtxtHandle{};
    return status;
  }

  SECURITY_STATUS FreeContextBuffer(void* buffer) override {
    return buffer == nullptr ? SEC_E_OK : table_->FreeContextBuffer(buffer);
  }

  SECURITY_STATUS QueryStreamSizes(CtxtHandle* context, SecPkgContext_StreamSizes* sizes) override {
    if (sizes == nullptr) return SEC_E_INVALID_PARAMETER;
    ::SecPkgContext_StreamSizes native{};
    SECURITY_STATUS status = Query(context, SECPKG_ATTR_STREAM_SIZES, &native);
    if (status != SEC_E_OK) return status;
    sizes->cbHeader = native.cbHeader;
    sizes->cbTrailer = native.cbTrailer;
    sizes->cbMaximumMessage = native.cbMaximumMessage;
    sizes->cBuffers = native.cBuffers;
    sizes->cbBlockSize = native.cbBlockSize;
    return SEC_E_OK;
  }

  // The peer's certificate with those it sent behind it: the system puts them all in the
  // certificate's own store.
  SECURITY_STATUS QueryRemoteCertificate(CtxtHandle* context, Certificate* certificate) override {
    if (certificate == nullptr) return SEC_E_INVALID_PARAMETER;
    PCCERT_CONTEXT remote = nullptr;
    SECURITY_STATUS status = Query(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote);
    if (status != SEC_E_OK) return status;
    if (remote == nullptr) return SEC_E_NO_CREDENTIALS;
    auto wrapped = std::make_shared<CertContext>();
    wrapped->context = remote;  // the reference the query gave
    if (remote->hCertStore != nullptr) {
      PCCERT_CONTEXT link = nullptr;
      while ((link = CertEnumCertificatesInStore(remote->hCertStore, link)) != nullptr) {
        if (!CertCompareCertificate(X509_ASN_ENCODING, link->pCertInfo, remote->pCertInfo)) {
          wrapped->chain.push_back(WrapCertificate(link));
        }
      }
    }
    *certificate = std::move(wrapped);
    return SEC_E_OK;
  }

  SECURITY_STATUS QueryIssuerList(CtxtHandle* context, std::vector<std::vector<uint8_t>>* issuers) override {
    if (issuers == nullptr) return SEC_E_INVALID_PARAMETER;
    issuers->clear();
    SecPkgContext_IssuerListInfoEx list{};
    SECURITY_STATUS status = Query(context, SECPKG_ATTR_ISSUER_LIST_EX, &list);
    if (status != SEC_E_OK) return status;
    for (DWORD i = 0; i < list.cIssuers && list.aIssuers != nullptr; ++i) {
      const CERT_NAME_BLOB& name = list.aIssuers[i];
      issuers->emplace_back(name.pbData, name.pbData + name.cbData);
    }
    if (list.aIssuers != nullptr) table_->FreeContextBuffer(list.aIssuers);
    return SEC_E_OK;
  }

  SECURITY_STATUS QueryConnectionInfo(CtxtHandle* context, SecPkgContext_ConnectionInfo* info) override {
    if (info == nullptr) return SEC_E_INVALID_PARAMETER;
    ::SecPkgContext_ConnectionInfo native{};
    SECURITY_STATUS status = Query(context, SECPKG_ATTR_CONNECTION_INFO, &native);
    if (status != SEC_E_OK) return status;
    info->dwProtocol = native.dwProtocol;
    info->cipher = CipherName(native);
    return SEC_E_OK;
  }

  SECURITY_STATUS EncryptMessage(CtxtHandle* context, uint32_t quality, SecBufferDesc* message,
                                 uint32_t sequenceNumber) override {
    if (!contexts_.Contains(context)) return SEC_E_INVALID_HANDLE;
    if (message == nullptr || message->pBuffers == nullptr) return SEC_E_INVALID_TOKEN;
    ::CtxtHandle handle = ToNative(*context);
    NativeBuffers buffers(message);
    SECURITY_STATUS status = table_->EncryptMessage(&handle, quality, buffers.get(), sequenceNumber);
    buffers.CopyBack();
    return status;
  }

  SECURITY_STATUS DecryptMessage(CtxtHandle* context, SecBufferDesc* message, uint32_t sequenceNumber,
                                 uint32_t* quality) override {
    if (!contexts_.Contains(context)) return SEC_E_INVALID_HANDLE;
    if (message == nullptr || message->pBuffers == nullptr) return SEC_E_INVALID_TOKEN;
    ::CtxtHandle handle = ToNative(*context);
    NativeBuffers buffers(message);
    unsigned long nativeQuality = 0;
    SECURITY_STATUS status = table_->DecryptMessage(&handle, buffers.get(), sequenceNumber, &nativeQuality);
    buffers.CopyBack();
    if (quality != nullptr) *quality = static_cast<uint32_t>(nativeQuality);
    return status;
  }

 private:
  template <typename T>
  SECURITY_STATUS Query(CtxtHandle* context, unsigned long attribute, T* value) {
    if (!contexts_.Contains(context)) return SEC_E_INVALID_HANDLE;
    ::CtxtHandle handle = ToNative(*context);
    return table_->QueryContextAttributesW(&handle, attribute, value);
  }

  // A step continues a context of this table, or starts one (no handle, or one not set).
  bool KnownOrFirst(const CtxtHandle* context) {
    return context == nullptr || !context->IsSet() || contexts_.Contains(context);
  }

  // The system always gets a place for the new context (it must never be null there,
  // also on the steps after the first, where it names the same context again); the caller
  // gets it where it asked for it.
  void Register(CtxtHandle* newContext, const ::CtxtHandle& created) {
    if (newContext == nullptr || (created.dwLower == 0 && created.dwUpper == 0)) return;
    *newContext = FromNative(created);
    contexts_.Add(*newContext);
  }

  static void Finish(NativeBuffers& in, NativeBuffers& out, unsigned long attributes, uint32_t* contextAttr) {
    if (in.get() != nullptr) in.CopyBack();
    if (out.get() != nullptr) out.CopyBack();
    if (contextAttr != nullptr) *contextAttr = static_cast<uint32_t>(attributes);
  }

  PSecurityFunctionTableW table_;
  IssuedHandles credentials_;
  IssuedHandles contexts_;
};

// The library stays loaded while the process runs: the table points into it, and the
// table is never discarded.
SecurityFunctionTable* LoadTable(int* error) {
  HMODULE library = LoadLibraryW(L"Secur32.dll");
  if (library == nullptr) {
    *error = static_cast<int>(GetLastError());
    return nullptr;
  }
  using InitFunction = PSecurityFunctionTableW(SEC_ENTRY*)();
  FARPROC entry = GetProcAddress(library, "InitSecurityInterfaceW");
  if (entry == nullptr) {
    *error = static_cast<int>(GetLastError());
    FreeLibrary(library);
    return nullptr;
  }
  PSecurityFunctionTableW native = reinterpret_cast<InitFunction>(reinterpret_cast<void*>(entry))();
  if (native == nullptr) {
    *error = static_cast<int>(GetLastError());
    std::printf("Error 0x%x reading security interface.\n", static_cast<unsigned>(*error));
    std::fflush(stdout);
    FreeLibrary(library);
    return nullptr;
  }
  static SchannelSecurityTable table(native);
  return &table;
}

}  // namespace

SecurityFunctionTable* InitSecurityInterface(int* lastError) {
  // A failed load is tried again at the next handshake; a loaded table is kept.
  static std::mutex mutex;
  static SecurityFunctionTable* table = nullptr;
  std::lock_guard<std::mutex> guard(mutex);
  if (table == nullptr) {
    int error = 0;
    table = LoadTable(&error);
    if (table == nullptr && lastError != nullptr) *lastError = error;
  }
  return table;
}

}  // namespace sc
