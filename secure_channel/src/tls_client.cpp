#include "secure_channel/tls_client.h"

#include <algorithm>
#include <cstring>

#include "byte_order.h"
#include "platform/text.h"
#include "platform/time.h"
#include "handshake_step.h"
#include "platform/trace.h"
#include "secure_channel/record_format.h"
#include "secure_channel/pinned_certificates.h"
#include "secure_channel/record_sender.h"
#include "secure_channel/timings.h"
#include "secure_channel/tls_certificate.h"

namespace sc {
namespace {

// Sends a step's token (when due) on the socket and frees it; false when the socket did
// not take a token that was due.
bool SendToken(SecurityFunctionTable* table, ByteChannel& socket, SecBuffer& token, bool due) {
  return DeliverToken(table, token, due,
                      [&socket](const uint8_t* bytes, std::size_t count) { return socket.Send(bytes, count); });
}

// Handshake reports security statuses alone. A step that ends it early gives its failure
// status; a success code that ends no handshake counts as an internal error.
SECURITY_STATUS AsFailure(SECURITY_STATUS status) {
  if (Failed(status)) return status;
  RL_TRACE(platform::TraceChannel::kSecureChannel, "handshake stopped on status 0x%x",
           static_cast<unsigned>(status));
  return SEC_E_INTERNAL_ERROR;
}

// Deletes the context when the handshake loop ends in failure, whichever step failed.
class FailedHandshakeCleanup {
 public:
  FailedHandshakeCleanup(SecurityFunctionTable* table, CtxtHandle* context) : table_(table), context_(context) {}
  ~FailedHandshakeCleanup() {
    if (Failed(result_)) table_->DeleteSecurityContext(context_);
  }
  FailedHandshakeCleanup(const FailedHandshakeCleanup&) = delete;
  FailedHandshakeCleanup& operator=(const FailedHandshakeCleanup&) = delete;

  // The loop's result, passed through.
  SECURITY_STATUS Return(SECURITY_STATUS result) {
    result_ = result;
    return result;
  }

 private:
  SecurityFunctionTable* table_;
  CtxtHandle* context_;
  SECURITY_STATUS result_ = SEC_E_INTERNAL_ERROR;  // a way out that names no result failed
};

// The server's handshake bytes received and not yet taken by a step.
struct HandshakeBytes {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kHandshakeBufferSize);
  std::size_t count = 0;

  // The last `extra` bytes (those behind the records a step took), into `out`.
  void CopyTail(std::size_t extra, std::vector<uint8_t>* out) const {
    std::size_t tail = std::min(extra, count);
    out->assign(bytes.begin() + static_cast<std::ptrdiff_t>(count - tail),
                bytes.begin() + static_cast<std::ptrdiff_t>(count));
  }
  // Keeps only the last `extra` bytes, moved to the front.
  void KeepTail(std::size_t extra) {
    std::size_t tail = std::min(extra, count);
    std::memmove(bytes.data(), bytes.data() + count - tail, tail);
    count = tail;
  }
};

// One client step on the bytes received so far. Its token goes out when the step asks for
// that, an alert of a failed step too when the package hands one out.
HandshakeStepResult StepOnBytes(SecurityFunctionTable* table, CredHandle* credential, CtxtHandle* context,
                                ByteChannel& socket, HandshakeBytes& received) {
  HandshakeStepBuffers buffers(received.bytes.data(), received.count);
  HandshakeStepResult step;
  step.status = table->InitializeSecurityContext(credential, context, nullptr, kClientContextFlags, 0,
                                                 SECURITY_NATIVE_DREP, &buffers.input, 0, nullptr, &buffers.output,
                                                 &buffers.attributes);
  step.tokenSent =
      SendToken(table, socket, buffers.token, buffers.TokenDue(step.status, ISC_RET_EXTENDED_ERROR));
  step.extra = buffers.extra();
  return step;
}

}  // namespace

TlsClient::TlsClient(Product product)
    : product_(product),
      receiver_(kClientOverflowSize),
      sendBuffer_(product == Product::kVistorel ? kVistorelSendBufferSize : kQuorellSendBufferSize) {}

TlsClient::~TlsClient() { Release(); }

SECURITY_STATUS TlsClient::AcquireClientCredentials() {
  if (store_ == nullptr) {
    store_ = CV7TLSCertificate::Instance().PersonalStore();
    if (store_ == nullptr) return SEC_E_NO_CREDENTIALS;
  }
  SchannelCred authData;
  authData.dwVersion = SCHANNEL_CRED_VERSION;
  authData.grbitEnabledProtocols = kClientProtocols;
  authData.dwFlags = kClientCredentialFlags;
  return table_->AcquireCredentialsHandle(kUnifiedSecurityPackage, SECPKG_CRED_OUTBOUND, authData, &credential_);
}

SECURITY_STATUS TlsClient::Handshake(ByteChannel& socket, std::u16string_view serverName) {
  outcome_ = HandshakeOutcome::kNoTls;
  answeredInTls_ = false;
  SECURITY_STATUS status = RunHandshake(socket, serverName);
  if (status == SEC_E_OK) {
    outcome_ = HandshakeOutcome::kSecured;
  } else if (outcome_ == HandshakeOutcome::kNoTls && answeredInTls_) {
    outcome_ = HandshakeOutcome::kBrokenOff;
  }
  return status;
}

SECURITY_STATUS TlsClient::RunHandshake(ByteChannel& socket, std::u16string_view serverName) {
  int loadError = 0;
  table_ = InitSecurityInterface(&loadError);
  if (table_ == nullptr) {
    RL_TRACE(platform::TraceChannel::kSecureChannel, "security package not loaded: error 0x%x",
             static_cast<unsigned>(loadError));
    return SEC_E_INTERNAL_ERROR;
  }
  SECURITY_STATUS status = AcquireClientCredentials();
  if (status != SEC_E_OK) return status;

  serverName_ = platform::Utf16ToUtf8(serverName);
  SecBuffer outToken{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc output{SECBUFFER_VERSION, 1, &outToken};
  uint32_t attributes = 0;
  status = table_->InitializeSecurityContext(&credential_, nullptr, serverName_.c_str(), kClientContextFlags, 0,
                                             SECURITY_NATIVE_DREP, nullptr, 0, &context_, &output, &attributes);
  if (status != SEC_I_CONTINUE_NEEDED) return AsFailure(status);
  if (!SendToken(table_, socket, outToken, true)) {
    table_->DeleteSecurityContext(&context_);
    return SEC_E_INTERNAL_ERROR;
  }

  std::vector<uint8_t> surplus;
  status = HandshakeLoop(socket, true, &surplus);
  if (status != SEC_E_OK) return AsFailure(status);
  // What came behind the server's last handshake record is the start of the stream:
  // it goes ahead of the next received bytes instead of being dropped. (The viewer reads
  // the handshake record by record, so nothing of the recorder's plain stream is taken.)
  if (!surplus.empty() && !receiver_.AddPending(surplus.data(), surplus.size())) return SEC_E_INTERNAL_ERROR;

  Certificate serverCertificate;
  if (table_->QueryRemoteCertificate(&context_, &serverCertificate) != SEC_E_OK || !serverCertificate) {
    return SEC_E_INTERNAL_ERROR;
  }
  SECURITY_STATUS verdict =
      CV7TLSCertificate::VerifyServerCertificate(serverCertificate, serverName_, product_);
  if (verdict != 0 && pinUntrusted_) {
    switch (CV7TLSCertificate::CheckPinnedServerCertificate(serverCertificate, serverName_)) {
      case PinCheck::kFirstUse:
      case PinCheck::kSame:
        verdict = 0;
        break;
      case PinCheck::kChanged:
        outcome_ = HandshakeOutcome::kCertificateChanged;
        break;
      case PinCheck::kUnusable:
        outcome_ = HandshakeOutcome::kPinUnusable;
        break;
    }
  } else if (verdict != 0) {
    outcome_ = HandshakeOutcome::kCertificateRefused;
  }
  serverCertificate.reset();
  if (verdict != 0) {
    RL_TRACE(platform::TraceChannel::kSecureChannel, "server certificate refused: 0x%x",
             static_cast<unsigned>(verdict));
    return SEC_E_INTERNAL_ERROR;
  }
  secured_ = true;
  return SEC_E_OK;
}

int TlsClient::ReceiveForHandshake(ByteChannel& socket, uint8_t* buffer, std::size_t count) {
  std::size_t room = kHandshakeBufferSize - count;
  if (product_ == Product::kVistorel) {
    // Never past the record being read: the recorder's plain bytes that follow its last
    // handshake record stay in the socket for the session to read.
    std::size_t want = kRecordHeaderLength - std::min(count, kRecordHeaderLength);
    if (count >= kRecordHeaderLength) {
      std::size_t body = byte_order::ReadBe16(std::span<const uint8_t>(buffer, count), 3);
      want = kRecordHeaderLength + body > count ? kRecordHeaderLength + body - count : 0;
    }
    if (want == 0) want = 1;
    return socket.Receive(buffer + count, std::min(want, room));
  }
  int received = -1;
  for (int attempt = 0; attempt < timings::kHandshakeReadAttempts; ++attempt) {
    received = socket.Receive(buffer + count, room);
    platform::Sleep(timings::Scaled(timings::kHandshakeReadPauseMs));
    if (received > 0) break;
  }
  return received;
}

SECURITY_STATUS TlsClient::HandshakeLoop(ByteChannel& socket, bool doInitialRead, std::vector<uint8_t>* surplus) {
  if (surplus != nullptr) surplus->clear();
  FailedHandshakeCleanup cleanup(table_, &context_);
  HandshakeBytes received;
  bool readNext = doInitialRead;
  SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
  while (KeepsLoopGoing(status)) {
    if (received.count == 0 || status == SEC_E_INCOMPLETE_MESSAGE) {
      if (readNext) {
        const bool first = received.count == 0 && !answeredInTls_;
        int count = ReceiveForHandshake(socket, received.bytes.data(), received.count);
        if (count <= 0) return cleanup.Return(SEC_E_INTERNAL_ERROR);
        // A server that speaks TLS answers the ClientHello with a handshake record.
        if (first) answeredInTls_ = received.bytes[0] == kContentHandshake;
        received.count += static_cast<std::size_t>(count);
      }
      readNext = true;
    }
    const HandshakeStepResult step = StepOnBytes(table_, &credential_, &context_, socket, received);
    if (!step.tokenSent) return cleanup.Return(SEC_E_INTERNAL_ERROR);
    status = step.status;
    if (status == SEC_E_INCOMPLETE_MESSAGE) continue;
    if (status == SEC_E_OK) {
      if (surplus != nullptr) received.CopyTail(step.extra, surplus);
      break;
    }
    if (Failed(status)) break;
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      // The same bytes again, with the certificate chosen (if any).
      CV7TLSCertificate::ChooseClientCertificate(*this);
      readNext = false;
      status = SEC_I_CONTINUE_NEEDED;
      continue;
    }
    received.KeepTail(step.extra);
  }
  return cleanup.Return(status);
}

int TlsClient::EncryptAndSend(ByteChannel& socket, const uint8_t* data, int length, bool encrypt) {
  if (!encrypt) {
    int sent = socket.Send(data, length > 0 ? static_cast<std::size_t>(length) : 0);
    return sent == -1 || sent == 0 ? -1 : length;
  }
  std::size_t recordLength = 0;
  if (EncryptRecord(table_, &context_, sendBuffer_, data, length, &recordLength) != SEC_E_OK) return -1;
  int sent = socket.Send(sendBuffer_.data(), recordLength);
  return sent == -1 || sent == 0 ? -1 : length;
}

EncryptedSend TlsClient::SendEncrypted(ByteChannel& socket, const uint8_t* data, int length) {
  EncryptedSend result;
  std::size_t recordLength = 0;
  result.status = EncryptRecord(table_, &context_, sendBuffer_, data, length, &recordLength);
  if (result.status != SEC_E_OK) return result;
  int sent = socket.Send(sendBuffer_.data(), recordLength);
  if (sent == -1 || sent == 0) result.socketError = socket.LastError();
  return result;
}

int TlsClient::Decrypt(uint8_t* buffer, int length, bool nested, uint8_t** second, int* secondLength,
                       std::size_t capacity) {
  int result = receiver_.Decrypt(table_, &context_, buffer, length, capacity, nested, second, secondLength);
  lastError_ = receiver_.lastError();
  return result;
}

SECURITY_STATUS TlsClient::ConnectionInfo(SecPkgContext_ConnectionInfo* info) {
  if (table_ == nullptr) return SEC_E_INVALID_HANDLE;
  return table_->QueryConnectionInfo(&context_, info);
}

void TlsClient::Release() {
  if (table_ != nullptr) {
    if (context_.IsSet()) table_->DeleteSecurityContext(&context_);
    if (credential_.IsSet()) table_->FreeCredentialsHandle(&credential_);
  }
  context_ = CtxtHandle{};
  credential_ = CredHandle{};
  // The personal store stays open for the process; the table is never discarded.
  store_ = nullptr;
  secured_ = false;
  receiver_.Clear();
}

}  // namespace sc
