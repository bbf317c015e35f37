/*
 * Runs the server side of TLS on one socket. StartServer drives the handshake: bytes collect in a
 * buffer until it holds a complete ClientHello, the host name in it selects a credential, and
 * AcceptSecurityContext then works through the client's messages. Once CompleteHandshake has set
 * established_, Send encrypts and Decrypt hands received bytes to the receiver. Credentials are
 * cached by host name for the whole process under one mutex, while buffers, context and error
 * codes belong to each connection.
 */
#include "secure_channel/tls_server.h"

#include <algorithm>
#include <cstring>

#include "handshake_step.h"
#include "platform/errors.h"
#include "platform/time.h"
#include "platform/trace.h"
#include "secure_channel/record_format.h"
#include "secure_channel/record_sender.h"
#include "secure_channel/timings.h"
#include "secure_channel/tls_certificate.h"
#include "trace_text.h"

namespace sc {
namespace {

constexpr auto kChannel = platform::TraceChannel::kSecureChannel;

// Shared by the connections of the process and used only while a MutexHold exists. The counter
// goes up for each lookup that missed, even when no certificate was then found.
struct CredentialCache {
  std::map<std::string, CredHandle> entries;
  int choices = 0;
};

CredentialCache& Cache() {
  static CredentialCache cache;
  return cache;
}

// StartServer writes no trace line for these statuses, but still stores them in startStatus_.
bool IsQuietFailure(int32_t status) {
  return status == SEC_E_INVALID_TOKEN || status == CRYPT_E_NOT_FOUND || status == E_ACCESSDENIED ||
         status == SEC_E_UNKNOWN_CREDENTIALS || status == SEC_E_CERT_UNKNOWN;
}

// One server step on the bytes held. Its token goes out when the step asks for that, an
// alert of a failed step too when the package hands one out; it is freed either way.
HandshakeStepResult AcceptOnBytes(CV7TLSServCleComm& connection, CredHandle* credential, bool firstCall,
                                  uint8_t* bytes, std::size_t count) {
  SecurityFunctionTable* table = connection.table();
  HandshakeStepBuffers buffers(bytes, count);
  HandshakeStepResult step;
  // The first call has no context to continue, so it passes null and names the connection's
  // context as the place for the new one. Later calls pass that context in and ask for no new one.
  step.status = table->AcceptSecurityContext(credential, firstCall ? nullptr : connection.context(), &buffers.input,
                                             kServerContextFlags, 0, firstCall ? connection.context() : nullptr,
                                             &buffers.output, &buffers.attributes);
  step.tokenSent = DeliverToken(table, buffers.token, buffers.TokenDue(step.status, ASC_RET_EXTENDED_ERROR),
                                [&connection](const uint8_t* token, std::size_t length) {
                                  return connection.SendOverlapped(token, length);
                                });
  step.extra = buffers.extra();
  return step;
}

// Holds the process-wide mutex for a scope, so that early returns release it too. A copy would
// unlock it a second time, hence no copying.
class MutexHold {
 public:
  MutexHold() { CV7MyMutex::Instance().Lock(); }
  ~MutexHold() { CV7MyMutex::Instance().Unlock(); }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;
};

}  // namespace

CV7MyMutex& CV7MyMutex::Instance() {
  static CV7MyMutex instance;
  return instance;
}

CV7TLSServCleComm::CV7TLSServCleComm(platform::net::SocketHandle socket)
    : socket_(socket),
      timeoutSeconds_(timings::kServerInitialTimeoutSeconds),
      sendBuffer_(kServerSendBufferSize),
      handshakeBuffer_(kAccumulationBufferSize) {
  // Turns off the delay that gathers small writes, so short handshake messages leave at once.
  platform::net::SetNoDelay(socket_, true);
}

CV7TLSServCleComm::~CV7TLSServCleComm() {
  if (table_ != nullptr && context_.IsSet()) table_->DeleteSecurityContext(&context_);
  // The credential belongs to the process-wide cache and stays there.
}

// The lasting effect is timeoutSeconds_: each receive or send works out its own deadline from it
// again. 30 seconds are 30000 ms before scaling.
void CV7TLSServCleComm::SetTimeoutSeconds(uint32_t seconds) {
  timeoutSeconds_ = seconds;
  uint64_t now = platform::TickCount64();
  uint64_t span = timings::Scaled(seconds * 1000u);
  receiveDeadlineMs_ = now + span;
  sendDeadlineMs_ = now + span;
}

int CV7TLSServCleComm::CertificateChoicesForTesting() {
  MutexHold hold;
  return Cache().choices;
}

// Connections hold copies of the cached handles, so none may still be using one when they are
// freed here.
void CV7TLSServCleComm::ClearCredentialCacheForTesting() {
  MutexHold hold;
  SecurityFunctionTable* table = InitSecurityInterface();
  for (auto& entry : Cache().entries) {
    if (table != nullptr) table->FreeCredentialsHandle(&entry.second);
  }
  Cache().entries.clear();
  Cache().choices = 0;
}

// Looks up the host name, and on a miss selects a certificate and caches its credential. The mutex
// is held throughout, so two connections asking for the same new name make one credential: the
// second waits and then finds the entry. Failures are not cached, and the next connection tries
// again.
SECURITY_STATUS CV7TLSServCleComm::AcquireServerCredentials(const SelectCertificate& select, CredHandle* credential,
                                                            const std::string& hostName) {
  if (hostName.empty()) {
    RL_TRACE(kChannel, "   ServerName  Empty = %s", hostName.c_str());
  } else {
    // The name came from the client's hello.
    RL_TRACE(kChannel, "   ServerName Not Empty = %s", trace_text::Escape(hostName).c_str());
  }
  SecurityFunctionTable* table = InitSecurityInterface();
  if (table == nullptr || credential == nullptr) return SEC_E_INTERNAL_ERROR;
  MutexHold hold;
  CredentialCache& cache = Cache();
  auto found = cache.entries.find(hostName);
  if (found != cache.entries.end()) {
    *credential = found->second;
    return SEC_E_OK;
  }
  Certificate certificate;
  ++cache.choices;
  SECURITY_STATUS status = select ? select(&certificate, hostName) : SEC_E_INTERNAL_ERROR;
  // A selector that reports success but leaves the slot empty counts as a failure too.
  if (Failed(status) || !certificate) return SEC_E_INTERNAL_ERROR;
  SchannelCred authData;
  authData.dwVersion = SCHANNEL_CRED_VERSION;
  authData.paCred = {certificate};
  authData.grbitEnabledProtocols = kServerProtocols;
  authData.dwFlags = kServerCredentialFlags;
  CredHandle handle;
  status = table->AcquireCredentialsHandle(kUnifiedSecurityPackage, SECPKG_CRED_INBOUND, authData, &handle);
  if (status != SEC_E_OK) return status;
  // From here the cache owns the handle. The caller gets a copy that it must not free, since later
  // connections with this name receive the same one.
  cache.entries.emplace(hostName, handle);
  *credential = handle;
  return SEC_E_OK;
}

// Returns true only when the handshake is done and the stream sizes are known; otherwise
// startStatus_ holds the reason. The security package is loaded once per object, and a failed load
// is tried again on the next call.
bool CV7TLSServCleComm::StartServer() {
  selectCertificate_ = [](Certificate* slot, const std::string& name) {
    return CV7TLSCertificate::Instance().SelectServerCert(slot, name);
  };
  acceptClientCertificate_ = CV7TLSCertificate::AcceptClientCertificate;
  startStatus_ = 0;
  if (table_ == nullptr) {
    int loadError = 0;
    table_ = InitSecurityInterface(&loadError);
    if (table_ == nullptr) {
      startStatus_ = loadError != 0 ? HRESULT_FROM_WIN32(loadError) : E_FAIL;
      return false;
    }
  }
  handshakeCount_ = 0;
  if (ServerHandshake()) {
    if (table_->QueryStreamSizes(&context_, &streamSizes_) == SEC_E_OK) {
      handshakeDone_ = true;
      return true;
    }
    startStatus_ = E_FAIL;
    established_ = false;
    return false;
  }
  // A TLS status goes before a socket error. Positive socket codes become failure statuses, so
  // 10060 turns into 0x8007274C. When both are 0, as after the client closed the connection during
  // a read, E_FAIL stands in, so a failed start does not report 0.
  int32_t status = lastError_ != 0 ? lastError_ : lastSocketError_;
  if (status > 0) status = HRESULT_FROM_WIN32(status);
  if (status == 0) status = E_FAIL;
  startStatus_ = status;
  if (!IsQuietFailure(status)) {
    RL_TRACE(kChannel, "SSL could not be used, hr =0x%lx, lasterror=0x%lx", static_cast<unsigned long>(status),
             static_cast<unsigned long>(lastSocketError_));
  }
  return false;
}

bool CV7TLSServCleComm::ServerHandshake() {
  if (established_) return false;
  std::vector<uint8_t> surplus;
  if (!AcceptClientFlights(&surplus)) return false;
  return CompleteHandshake(surplus);
}

// Repeats reading, acquiring and stepping until the handshake ends. The starting status makes the
// first pass read. After a failed read lastError_ is set to 0, so that StartServer reports the
// socket error instead. On success, surplus receives the bytes behind the last handshake record.
bool CV7TLSServCleComm::AcceptClientFlights(std::vector<uint8_t>* surplus) {
  SECURITY_STATUS status = SEC_E_INCOMPLETE_MESSAGE;
  bool firstCall = true;
  bool credentialAcquired = false;
  while (KeepsLoopGoing(status)) {
    if (handshakeCount_ == 0 || status == SEC_E_INCOMPLETE_MESSAGE) {
      if (!ReceiveHandshakeBytes()) {
        lastError_ = 0;
        return false;
      }
    }
    // Called on every pass, but it can only set credentialAcquired and not clear it, so later
    // messages that are no ClientHello leave the credential in place.
    SECURITY_STATUS acquired = AcquireForBufferedHello(&credentialAcquired);
    if (acquired != SEC_E_OK) {
      lastError_ = acquired;
      return false;
    }
    // The hello is still incomplete, and the credential depends on the name inside it, so no step
    // can run yet. This status makes the next pass read more.
    if (!credentialAcquired) {
      status = SEC_E_INCOMPLETE_MESSAGE;
      continue;
    }
    const HandshakeStepResult step =
        AcceptOnBytes(*this, &credential_, firstCall, handshakeBuffer_.data(), handshakeCount_);
    firstCall = false;
    if (!step.tokenSent) return false;
    status = step.status;
    // The step counts its unused bytes from the end: with 600 bytes held and 80 left over, the
    // tail starts at offset 520. The minimum keeps that start inside the buffer.
    const std::size_t tail = std::min(step.extra, handshakeCount_);
    const uint8_t* tailStart = handshakeBuffer_.data() + handshakeCount_ - tail;
    if (status == SEC_E_OK) {
      surplus->assign(tailStart, tailStart + tail);
      break;
    }
    // The bytes stay where they are, and the next read appends to them.
    if (status == SEC_E_INCOMPLETE_MESSAGE) continue;
    if (status == SEC_E_INCOMPLETE_CREDENTIALS) break;
    if (Failed(status)) {
      table_->DeleteSecurityContext(&context_);
      break;
    }
    // Bytes of the next flight already behind this one are kept and worked on next,
    // like the client loop does.
    std::memmove(handshakeBuffer_.data(), tailStart, tail);
    // With 0 bytes left the next pass reads; otherwise it steps on the kept bytes first, without
    // waiting for a client that may have nothing more to send.
    handshakeCount_ = tail;
  }
  if (status == SEC_E_OK) return true;
  lastError_ = status;
  return false;
}

// Appends behind the bytes already held. A full buffer leaves a capacity of 0, which
// ReceiveOverlapped refuses, so a message larger than the buffer ends the handshake.
bool CV7TLSServCleComm::ReceiveHandshakeBytes() {
  platform::Sleep(timings::Scaled(timings::kHandshakeReadPauseMs));
  int received =
      ReceiveOverlapped(handshakeBuffer_.data() + handshakeCount_, handshakeBuffer_.size() - handshakeCount_);
  if (received <= 0) return false;
  handshakeCount_ += static_cast<std::size_t>(received);
  return true;
}

// SEC_E_OK alone does not mean that there is a credential: an incomplete hello returns it too,
// with *acquired unchanged. Callers must look at both.
SECURITY_STATUS CV7TLSServCleComm::AcquireForBufferedHello(bool* acquired) {
  std::span<const uint8_t> buffered(handshakeBuffer_.data(), handshakeCount_);
  if (!HoldsCompleteClientHello(buffered)) return SEC_E_OK;
  SECURITY_STATUS status = AcquireServerCredentials(selectCertificate_, &credential_, ExtractServerName(buffered));
  if (status == SEC_E_OK) *acquired = true;
  return status;
}

// A client that presents no certificate passes. One that does needs the consent of
// acceptClientCertificate_, which is asked even when the chain verdict is bad.
bool CV7TLSServCleComm::CompleteHandshake(const std::vector<uint8_t>& surplus) {
  if (acceptClientCertificate_) {
    Certificate clientCertificate;
    if (table_->QueryRemoteCertificate(&context_, &clientCertificate) == SEC_E_OK && clientCertificate) {
      bool verdict = CV7TLSCertificate::VerifyClientCertificate(clientCertificate);
      if (!acceptClientCertificate_(clientCertificate, verdict)) return false;
    }
  }
  // What came behind the client's last handshake record is already part of the stream.
  receiver_.Clear();
  handshakeCount_ = 0;
  // This must follow the Clear above, which would otherwise drop these first bytes of the stream.
  // established_ is set only after the last step that can fail.
  if (!receiver_.AddPending(surplus.data(), surplus.size())) return false;
  lastError_ = 0;
  established_ = true;
  return true;
}

// Waits for data up to the timeout, then reads once. A positive result is the number of bytes, 0
// means the peer closed the connection, and -1 leaves the reason in lastSocketError_.
int CV7TLSServCleComm::ReceiveOverlapped(uint8_t* buffer, std::size_t capacity) {
  if (receivePending_) {
    lastSocketError_ = kErrorIoPending;
    return -1;
  }
  // Reading into no space could return 0 and look like a closed connection, so it gets an error of
  // its own.
  if (capacity == 0) {
    lastSocketError_ = platform::kWsaNoBuffers;
    return -1;
  }
  uint64_t now = platform::TickCount64();
  receiveDeadlineMs_ = now + timings::Scaled(timeoutSeconds_ * 1000u);
  uint64_t remaining = receiveDeadlineMs_ > now ? receiveDeadlineMs_ - now : 0;
  if (remaining == 0) {
    lastSocketError_ = platform::kWsaTimedOut;
    return -1;
  }
  int ready = platform::net::WaitReadable(socket_, static_cast<uint32_t>(remaining));
  if (ready == 0) {
    // The read never completed: every later read of this object fails at once.
    receivePending_ = true;
    lastSocketError_ = platform::kWsaTimedOut;
    return -1;
  }
  if (ready < 0) {
    lastSocketError_ = platform::net::LastSocketError();
    return -1;
  }
  int received = platform::net::Recv(socket_, buffer, capacity);
  if (received > 0) return received;
  if (received == 0) {
    lastSocketError_ = 0;
    return 0;
  }
  lastSocketError_ = platform::net::LastSocketError();
  return -1;
}

// Waits until the socket can take data, then sends once. Unlike a receive, a timeout here leaves
// no lasting mark, and the next call tries again.
int CV7TLSServCleComm::SendOverlapped(const uint8_t* data, std::size_t length) {
  lastSocketError_ = 0;
  uint64_t now = platform::TickCount64();
  sendDeadlineMs_ = now + timings::Scaled(timeoutSeconds_ * 1000u);
  uint64_t remaining = sendDeadlineMs_ > now ? sendDeadlineMs_ - now : 0;
  // 0 stands for a timeout whether the wait ran out or no time was left to begin with.
  int ready = remaining > 0 ? platform::net::WaitWritable(socket_, static_cast<uint32_t>(remaining)) : 0;
  if (ready <= 0) {
    lastSocketError_ = ready == 0 ? platform::kWsaTimedOut : platform::net::LastSocketError();
    return -1;
  }
  int sent = platform::net::Send(socket_, data, length);
  if (sent < 0) lastSocketError_ = platform::net::LastSocketError();
  return sent;
}

// On success returns the plaintext length given, not the size of the longer record that was sent.
int CV7TLSServCleComm::Send(ByteChannel& plainSend, const uint8_t* data, int length) {
  if (!established_) {
    int sent = plainSend.Send(data, length > 0 ? static_cast<std::size_t>(length) : 0);
    return sent == -1 || sent == 0 ? -1 : length;
  }
  // Larger data must be split by the caller; nothing is sent for it.
  if (data == nullptr || length < 0 || static_cast<std::size_t>(length) > kLargestPlaintext) return -1;
  std::size_t recordLength = 0;
  if (EncryptRecord(table_, &context_, sendBuffer_, data, length, &recordLength) != SEC_E_OK) return -1;
  int sent = plainSend.Send(sendBuffer_.data(), recordLength);
  return sent == -1 ? -1 : length;
}

// Returns 0 without touching the buffer until the handshake is done. Afterwards each call
// overwrites lastError_ with the receiver's, so read it before the next one.
int CV7TLSServCleComm::Decrypt(uint8_t* buffer, int length, bool nested, uint8_t** second, int* secondLength,
                               std::size_t capacity) {
  if (!established_) return 0;
  int result = receiver_.Decrypt(table_, &context_, buffer, length, capacity, nested, second, secondLength);
  lastError_ = receiver_.lastError();
  return result;
}

}  // namespace sc
