#pragma once
// The client side of TLS over one connected stream: the handshake as a token exchange,
// one record per message going out, and (in the peer services build) the record layer
// that decrypts what comes in.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "secure_channel/byte_channel.h"
#include "secure_channel/certificate.h"
#include "secure_channel/record_receiver.h"
#include "secure_channel/settings.h"
#include "secure_channel/sspi.h"

namespace sc {

inline constexpr uint32_t kClientContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                                ISC_REQ_EXTENDED_ERROR | ISC_REQ_STREAM;
static_assert(kClientContextFlags == 0xC11C);
inline constexpr uint32_t kClientProtocols = SP_PROT_TLS1_2_CLIENT;
inline constexpr uint32_t kClientCredentialFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
inline constexpr std::size_t kHandshakeBufferSize = 65536;
inline constexpr std::size_t kQuorellSendBufferSize = 16200;
inline constexpr std::size_t kVistorelSendBufferSize = 16050;

// What one SendEncrypted did: the security status of making the record and, when the
// record was made but the socket did not take it, the socket's error number.
struct EncryptedSend {
  SECURITY_STATUS status = SEC_E_OK;
  int socketError = 0;
};

// How the last Handshake ended, as far as the choice of a plain reconnect needs to know.
enum class HandshakeOutcome {
  kNotRun,
  kSecured,
  // The server closed, or answered the ClientHello with anything but a handshake record
  // (plain bytes, an alert); or no TLS could be tried here at all.
  kNoTls,
  // The server answered in TLS, but the handshake did not complete.
  kBrokenOff,
  // Complete, but the certificate failed verification (and pinning was off).
  kCertificateRefused,
  // Complete, the certificate failed verification and differs from the one pinned for
  // the server name.
  kCertificateChanged,
  // Complete, the certificate failed verification, and the pinned certificates could not
  // be read or written.
  kPinUnusable,
};

class TlsClient {
 public:
  // The viewer reads the handshake one record at a time and sends with SendEncrypted;
  // the peer services build reads with paced retries and owns a receive record layer.
  explicit TlsClient(Product product = Product::kVistorel);
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  // SEC_E_OK when the stream is secured, otherwise a failure status (the details are traced).
  SECURITY_STATUS Handshake(ByteChannel& socket, std::u16string_view serverName);
  // With pinning on, a server certificate that fails verification is accepted when it is
  // the one pinned for the server name, or the first one seen for it (which is pinned
  // then; see pinned_certificates.h). Off by default.
  void SetPinUntrustedCertificates(bool pin) { pinUntrusted_ = pin; }
  HandshakeOutcome outcome() const { return outcome_; }
  SECURITY_STATUS AcquireClientCredentials();
  // Surplus bytes (those behind the server's last handshake record) land in `surplus`.
  SECURITY_STATUS HandshakeLoop(ByteChannel& socket, bool doInitialRead, std::vector<uint8_t>* surplus);

  // One record through the owner's plain send; returns the data length or -1.
  // `encrypt` false sends the data unchanged (the socket is not yet ready for TLS).
  int EncryptAndSend(ByteChannel& socket, const uint8_t* data, int length, bool encrypt = true);
  // One record per call.
  EncryptedSend SendEncrypted(ByteChannel& socket, const uint8_t* data, int length);
  // The record layer's receive step (see RecordReceiver::Decrypt).
  int Decrypt(uint8_t* buffer, int length, bool nested, uint8_t** second = nullptr, int* secondLength = nullptr,
              std::size_t capacity = kLargestPlaintext);
  void Release();

  Product product() const { return product_; }
  int lastError() const { return lastError_; }
  bool secured() const { return secured_; }
  CredHandle* credential() { return &credential_; }
  CtxtHandle* context() { return &context_; }
  SecurityFunctionTable* table() const { return table_; }
  CertStore* store() const { return store_; }
  std::size_t pendingCount() const { return receiver_.pendingCount(); }
  // The negotiated protocol and cipher, once secured.
  SECURITY_STATUS ConnectionInfo(SecPkgContext_ConnectionInfo* info);

 private:
  SECURITY_STATUS RunHandshake(ByteChannel& socket, std::u16string_view serverName);
  int ReceiveForHandshake(ByteChannel& socket, uint8_t* buffer, std::size_t count);

  Product product_;
  SecurityFunctionTable* table_ = nullptr;
  CertStore* store_ = nullptr;
  CredHandle credential_;
  CtxtHandle context_;
  std::string serverName_;
  bool secured_ = false;
  bool pinUntrusted_ = false;
  // Whether the first bytes the server sent began a handshake record.
  bool answeredInTls_ = false;
  HandshakeOutcome outcome_ = HandshakeOutcome::kNotRun;
  int lastError_ = 0;
  RecordReceiver receiver_;
  std::vector<uint8_t> sendBuffer_;
};

}  // namespace sc
