#pragma once
// The security package operations the secure channel is written against: credentials,
// one handshake step per call (bytes in, token bytes out), stream sizes, one record per
// EncryptMessage and one record per DecryptMessage. The statuses, buffer types and flag
// values are the Windows security package's own, so that a Windows backend maps these
// calls one to one and the handshake loops above them read the same on every platform.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "secure_channel/certificate.h"

namespace sc {

using SECURITY_STATUS = int32_t;

// Builds a status from its documented 32-bit pattern without an implementation-defined
// narrowing at every use.
constexpr SECURITY_STATUS Status(uint32_t pattern) { return static_cast<SECURITY_STATUS>(pattern); }

inline constexpr SECURITY_STATUS SEC_E_OK = 0;
inline constexpr SECURITY_STATUS SEC_I_CONTINUE_NEEDED = Status(0x00090312);
inline constexpr SECURITY_STATUS SEC_I_CONTEXT_EXPIRED = Status(0x00090317);
inline constexpr SECURITY_STATUS SEC_I_INCOMPLETE_CREDENTIALS = Status(0x00090320);
inline constexpr SECURITY_STATUS SEC_I_RENEGOTIATE = Status(0x00090321);
inline constexpr SECURITY_STATUS SEC_E_INVALID_HANDLE = Status(0x80090301);
inline constexpr SECURITY_STATUS SEC_E_UNSUPPORTED_FUNCTION = Status(0x80090302);
inline constexpr SECURITY_STATUS SEC_E_INTERNAL_ERROR = Status(0x80090304);
inline constexpr SECURITY_STATUS SEC_E_INVALID_TOKEN = Status(0x80090308);
inline constexpr SECURITY_STATUS SEC_E_UNKNOWN_CREDENTIALS = Status(0x8009030D);
inline constexpr SECURITY_STATUS SEC_E_NO_CREDENTIALS = Status(0x8009030E);
inline constexpr SECURITY_STATUS SEC_E_MESSAGE_ALTERED = Status(0x8009030F);
inline constexpr SECURITY_STATUS SEC_E_CONTEXT_EXPIRED = Status(0x80090317);
inline constexpr SECURITY_STATUS SEC_E_INCOMPLETE_MESSAGE = Status(0x80090318);
inline constexpr SECURITY_STATUS SEC_E_INCOMPLETE_CREDENTIALS = Status(0x80090320);
inline constexpr SECURITY_STATUS SEC_E_BUFFER_TOO_SMALL = Status(0x80090321);
inline constexpr SECURITY_STATUS SEC_E_WRONG_PRINCIPAL = Status(0x80090322);
inline constexpr SECURITY_STATUS SEC_E_ILLEGAL_MESSAGE = Status(0x80090326);
inline constexpr SECURITY_STATUS SEC_E_CERT_UNKNOWN = Status(0x80090327);
inline constexpr SECURITY_STATUS SEC_E_DECRYPT_FAILURE = Status(0x80090330);
inline constexpr SECURITY_STATUS SEC_E_ALGORITHM_MISMATCH = Status(0x80090331);
inline constexpr SECURITY_STATUS SEC_E_INVALID_PARAMETER = Status(0x8009035D);
inline constexpr SECURITY_STATUS E_POINTER = Status(0x80004003);
inline constexpr SECURITY_STATUS E_FAIL = Status(0x80004005);
inline constexpr SECURITY_STATUS E_ACCESSDENIED = Status(0x80070005);
inline constexpr SECURITY_STATUS CRYPT_E_NOT_FOUND = Status(0x80092004);
inline constexpr SECURITY_STATUS TRUST_E_CERT_SIGNATURE = Status(0x80096004);
inline constexpr SECURITY_STATUS CERT_E_EXPIRED = Status(0x800B0101);
inline constexpr SECURITY_STATUS CERT_E_UNTRUSTEDROOT = Status(0x800B0109);
inline constexpr SECURITY_STATUS CERT_E_CHAINING = Status(0x800B010A);
inline constexpr SECURITY_STATUS CERT_E_CN_NO_MATCH = Status(0x800B010F);
inline constexpr SECURITY_STATUS CERT_E_WRONG_USAGE = Status(0x800B0110);

// HRESULT_FROM_WIN32: system error numbers as failure statuses.
constexpr SECURITY_STATUS HRESULT_FROM_WIN32(int32_t error) {
  return error <= 0 ? error : Status((static_cast<uint32_t>(error) & 0xFFFFu) | 0x80070000u);
}
constexpr bool Failed(SECURITY_STATUS status) { return status < 0; }

// Buffer types.
inline constexpr uint32_t SECBUFFER_EMPTY = 0;
inline constexpr uint32_t SECBUFFER_DATA = 1;
inline constexpr uint32_t SECBUFFER_TOKEN = 2;
inline constexpr uint32_t SECBUFFER_MISSING = 4;
inline constexpr uint32_t SECBUFFER_EXTRA = 5;
inline constexpr uint32_t SECBUFFER_STREAM_TRAILER = 6;
inline constexpr uint32_t SECBUFFER_STREAM_HEADER = 7;
inline constexpr uint32_t SECBUFFER_VERSION = 0;

// Context request and return flags of the client (ISC) and the server (ASC).
inline constexpr uint32_t ISC_REQ_REPLAY_DETECT = 0x4;
inline constexpr uint32_t ISC_REQ_SEQUENCE_DETECT = 0x8;
inline constexpr uint32_t ISC_REQ_CONFIDENTIALITY = 0x10;
inline constexpr uint32_t ISC_REQ_ALLOCATE_MEMORY = 0x100;
inline constexpr uint32_t ISC_REQ_EXTENDED_ERROR = 0x4000;
inline constexpr uint32_t ISC_REQ_STREAM = 0x8000;
inline constexpr uint32_t ISC_RET_EXTENDED_ERROR = 0x4000;
inline constexpr uint32_t ASC_REQ_MUTUAL_AUTH = 0x2;
inline constexpr uint32_t ASC_REQ_REPLAY_DETECT = 0x4;
inline constexpr uint32_t ASC_REQ_SEQUENCE_DETECT = 0x8;
inline constexpr uint32_t ASC_REQ_CONFIDENTIALITY = 0x10;
inline constexpr uint32_t ASC_REQ_ALLOCATE_MEMORY = 0x100;
inline constexpr uint32_t ASC_REQ_EXTENDED_ERROR = 0x8000;
inline constexpr uint32_t ASC_REQ_STREAM = 0x10000;
inline constexpr uint32_t ASC_RET_EXTENDED_ERROR = 0x8000;

inline constexpr uint32_t SECURITY_NATIVE_DREP = 0x10;

// Credential use, protocols and credential flags.
inline constexpr uint32_t SECPKG_CRED_INBOUND = 1;
inline constexpr uint32_t SECPKG_CRED_OUTBOUND = 2;
inline constexpr uint32_t SCHANNEL_CRED_VERSION = 4;
inline constexpr uint32_t SP_PROT_TLS1_SERVER = 0x40;
inline constexpr uint32_t SP_PROT_TLS1_CLIENT = 0x80;
inline constexpr uint32_t SP_PROT_TLS1_1_SERVER = 0x100;
inline constexpr uint32_t SP_PROT_TLS1_1_CLIENT = 0x200;
inline constexpr uint32_t SP_PROT_TLS1_2_SERVER = 0x400;
inline constexpr uint32_t SP_PROT_TLS1_2_CLIENT = 0x800;
inline constexpr uint32_t SP_PROT_TLS1_3_SERVER = 0x1000;
inline constexpr uint32_t SP_PROT_TLS1_3_CLIENT = 0x2000;
inline constexpr uint32_t SCH_CRED_MANUAL_CRED_VALIDATION = 0x8;
inline constexpr uint32_t SCH_CRED_NO_DEFAULT_CREDS = 0x10;

inline constexpr char kUnifiedSecurityPackage[] = "Microsoft Unified Security Protocol Provider";

// Two opaque words, as the Windows handles are; {0, 0} is no handle.
struct SecHandle {
  uintptr_t dwLower = 0;
  uintptr_t dwUpper = 0;
  bool IsSet() const { return dwLower != 0 || dwUpper != 0; }
};
using CredHandle = SecHandle;
using CtxtHandle = SecHandle;

struct SecBuffer {
  uint32_t cbBuffer = 0;
  uint32_t BufferType = SECBUFFER_EMPTY;
  void* pvBuffer = nullptr;
};

struct SecBufferDesc {
  uint32_t ulVersion = SECBUFFER_VERSION;
  uint32_t cBuffers = 0;
  SecBuffer* pBuffers = nullptr;
};

struct SchannelCred {
  uint32_t dwVersion = SCHANNEL_CRED_VERSION;
  std::vector<Certificate> paCred;  // the certificates (with their keys) to present
  uint32_t grbitEnabledProtocols = 0;
  uint32_t dwFlags = 0;
};

struct SecPkgContext_StreamSizes {
  uint32_t cbHeader = 0;
  uint32_t cbTrailer = 0;
  uint32_t cbMaximumMessage = 0;
  uint32_t cBuffers = 0;
  uint32_t cbBlockSize = 0;
};

// The negotiated protocol, as SP_PROT_* of the local role, and the cipher's name.
struct SecPkgContext_ConnectionInfo {
  uint32_t dwProtocol = 0;
  std::string cipher;
};

// The operations of the security package. One process-wide instance, obtained through
// InitSecurityInterface and never discarded.
class SecurityFunctionTable {
 public:
  virtual ~SecurityFunctionTable() = default;

  virtual SECURITY_STATUS AcquireCredentialsHandle(const char* package, uint32_t credentialUse,
                                                   const SchannelCred& authData,
                                                   CredHandle* credential) = 0;
  virtual SECURITY_STATUS FreeCredentialsHandle(CredHandle* credential) = 0;

  // Client step. `context` null on the first call, `newContext` receives the context.
  virtual SECURITY_STATUS InitializeSecurityContext(CredHandle* credential, CtxtHandle* context,
                                                    const char* targetName, uint32_t contextReq,
                                                    uint32_t reserved1, uint32_t targetDataRep,
                                                    SecBufferDesc* input, uint32_t reserved2,
                                                    CtxtHandle* newContext, SecBufferDesc* output,
                                                    uint32_t* contextAttr) = 0;
  // Server step, with the same buffer rules.
  virtual SECURITY_STATUS AcceptSecurityContext(CredHandle* credential, CtxtHandle* context,
                                                SecBufferDesc* input, uint32_t contextReq,
                                                uint32_t targetDataRep, CtxtHandle* newContext,
                                                SecBufferDesc* output, uint32_t* contextAttr) = 0;
  virtual SECURITY_STATUS DeleteSecurityContext(CtxtHandle* context) = 0;
  virtual SECURITY_STATUS FreeContextBuffer(void* buffer) = 0;

  // The typed forms of QueryContextAttributes.
  virtual SECURITY_STATUS QueryStreamSizes(CtxtHandle* context, SecPkgContext_StreamSizes* sizes) = 0;
  virtual SECURITY_STATUS QueryRemoteCertificate(CtxtHandle* context, Certificate* certificate) = 0;
  // The distinguished names (DER) of the issuers a server accepts for client certificates.
  virtual SECURITY_STATUS QueryIssuerList(CtxtHandle* context,
                                          std::vector<std::vector<uint8_t>>* issuers) = 0;
  virtual SECURITY_STATUS QueryConnectionInfo(CtxtHandle* context,
                                              SecPkgContext_ConnectionInfo* info) = 0;

  // One message into one record: buffers header, data, trailer, empty.
  virtual SECURITY_STATUS EncryptMessage(CtxtHandle* context, uint32_t quality, SecBufferDesc* message,
                                         uint32_t sequenceNumber) = 0;
  // The first record of buffer 0 (type data), decrypted in place: afterwards the buffers
  // are header, data, trailer and, when bytes follow the record, extra.
  virtual SECURITY_STATUS DecryptMessage(CtxtHandle* context, SecBufferDesc* message,
                                         uint32_t sequenceNumber, uint32_t* quality) = 0;
};

// Loads the security package once per process. Null (and *lastError set) when it cannot
// be initialised; then "Error 0x%x reading security interface.\n" has been printed.
SecurityFunctionTable* InitSecurityInterface(int* lastError = nullptr);

}  // namespace sc
