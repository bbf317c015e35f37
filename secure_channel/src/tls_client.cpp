#include "secure_channel/tls_client.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"
#include "platform/time.h"
#include "platform/trace.h"
#include "secure_channel/record_format.h"
#include "secure_channel/record_sender.h"
#include "secure_channel/timings.h"
#include "secure_channel/tls_certificate.h"

namespace sc {
namespace {

bool KeepsLoopGoing(SECURITY_STATUS status) {
  return status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE ||
         status == SEC_I_INCOMPLETE_CREDENTIALS;
}

// Sends a whole token; false when the socket reports an error or sends nothing.
bool SendWhole(ByteChannel& socket, const SecBuffer& token) {
  int sent = socket.Send(static_cast<const uint8_t*>(token.pvBuffer), token.cbBuffer);
  return sent != -1 && sent != 0;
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
  int loadError = 0;
  table_ = InitSecurityInterface(&loadError);
  if (table_ == nullptr) return loadError;
  SECURITY_STATUS status = AcquireClientCredentials();
  if (status != SEC_E_OK) return status;

  serverName_ = platform::Utf16ToUtf8(serverName);
  SecBuffer outToken{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc output{SECBUFFER_VERSION, 1, &outToken};
  uint32_t attributes = 0;
  status = table_->InitializeSecurityContext(&credential_, nullptr, serverName_.c_str(), kClientContextFlags, 0,
                                             SECURITY_NATIVE_DREP, nullptr, 0, &context_, &output, &attributes);
  if (status != SEC_I_CONTINUE_NEEDED) return status;
  if (outToken.cbBuffer > 0 && outToken.pvBuffer != nullptr) {
    bool sent = SendWhole(socket, outToken);
    table_->FreeContextBuffer(outToken.pvBuffer);
    if (!sent) {
      table_->DeleteSecurityContext(&context_);
      return SEC_E_INTERNAL_ERROR;
    }
  }

  std::vector<uint8_t> surplus;
  status = HandshakeLoop(socket, true, &surplus);
  if (status != SEC_E_OK) return status;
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
      std::size_t body = (static_cast<std::size_t>(buffer[3]) << 8) | buffer[4];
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
  std::vector<uint8_t> buffer(kHandshakeBufferSize);
  std::size_t count = 0;
  bool readNext = doInitialRead;
  SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
  if (surplus != nullptr) surplus->clear();

  while (KeepsLoopGoing(status)) {
    if (count == 0 || status == SEC_E_INCOMPLETE_MESSAGE) {
      if (readNext) {
        int received = ReceiveForHandshake(socket, buffer.data(), count);
        if (received <= 0) {
          table_->DeleteSecurityContext(&context_);
          return SEC_E_INTERNAL_ERROR;
        }
        count += static_cast<std::size_t>(received);
      } else {
        readNext = true;
      }
    }
    SecBuffer inBuffers[2];
    inBuffers[0] = SecBuffer{static_cast<uint32_t>(count), SECBUFFER_TOKEN, buffer.data()};
    inBuffers[1] = SecBuffer{0, SECBUFFER_EMPTY, nullptr};
    SecBufferDesc input{SECBUFFER_VERSION, 2, inBuffers};
    SecBuffer outToken{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc output{SECBUFFER_VERSION, 1, &outToken};
    uint32_t attributes = 0;
    status = table_->InitializeSecurityContext(&credential_, &context_, nullptr, kClientContextFlags, 0,
                                               SECURITY_NATIVE_DREP, &input, 0, nullptr, &output, &attributes);

    bool sendToken = status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
                     (Failed(status) && (attributes & ISC_RET_EXTENDED_ERROR) != 0);
    if (sendToken && outToken.cbBuffer > 0 && outToken.pvBuffer != nullptr) {
      bool sent = SendWhole(socket, outToken);
      table_->FreeContextBuffer(outToken.pvBuffer);
      outToken.pvBuffer = nullptr;
      if (!sent) {
        table_->DeleteSecurityContext(&context_);
        return SEC_E_INTERNAL_ERROR;
      }
    }
    if (outToken.pvBuffer != nullptr) table_->FreeContextBuffer(outToken.pvBuffer);

    if (status == SEC_E_INCOMPLETE_MESSAGE) continue;
    if (status == SEC_E_OK) {
      if (inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer > 0 && surplus != nullptr) {
        std::size_t extra = std::min<std::size_t>(inBuffers[1].cbBuffer, count);
        surplus->assign(buffer.begin() + static_cast<std::ptrdiff_t>(count - extra),
                        buffer.begin() + static_cast<std::ptrdiff_t>(count));
      }
      return SEC_E_OK;
    }
    if (Failed(status)) {
      table_->DeleteSecurityContext(&context_);
      return status;
    }
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      CV7TLSCertificate::ChooseClientCertificate(*this);
      readNext = false;
      status = SEC_I_CONTINUE_NEEDED;
      continue;
    }
    if (inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer > 0) {
      std::size_t extra = std::min<std::size_t>(inBuffers[1].cbBuffer, count);
      std::memmove(buffer.data(), buffer.data() + count - extra, extra);
      count = extra;
    } else {
      count = 0;
    }
  }
  if (Failed(status)) table_->DeleteSecurityContext(&context_);
  return status;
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

int TlsClient::SendEncrypted(ByteChannel& socket, const uint8_t* data, int length) {
  std::size_t recordLength = 0;
  SECURITY_STATUS status = EncryptRecord(table_, &context_, sendBuffer_, data, length, &recordLength);
  if (status != SEC_E_OK) return status;
  int sent = socket.Send(sendBuffer_.data(), recordLength);
  if (sent == -1 || sent == 0) return socket.LastError();
  return 0;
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
