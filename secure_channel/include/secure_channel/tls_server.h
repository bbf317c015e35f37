#pragma once
// The server side of TLS on one accepted connection: the handshake with the certificate
// chosen from the name the client asks for, credentials cached per name for the whole
// process, and the record layer of the established stream.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "platform/sync.h"
#include "secure_channel/byte_channel.h"
#include "secure_channel/certificate.h"
#include "secure_channel/record_receiver.h"
#include "secure_channel/sspi.h"

namespace sc {

inline constexpr uint32_t kServerProtocols =
    SP_PROT_TLS1_SERVER | SP_PROT_TLS1_1_SERVER | SP_PROT_TLS1_2_SERVER | SP_PROT_TLS1_3_SERVER;
static_assert(kServerProtocols == 0x1540);
inline constexpr uint32_t kServerCredentialFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
inline constexpr uint32_t kServerContextFlags = ASC_REQ_SEQUENCE_DETECT | ASC_REQ_REPLAY_DETECT |
                                                ASC_REQ_CONFIDENTIALITY | ASC_REQ_ALLOCATE_MEMORY |
                                                ASC_REQ_EXTENDED_ERROR | ASC_REQ_STREAM;
static_assert(kServerContextFlags == 0x1811C);
inline constexpr std::size_t kServerSendBufferSize = 16200;
inline constexpr int kErrorIoPending = 997;  // WSA_IO_PENDING: an earlier receive never completed

// The process-wide lock of server credential acquisition and certificate choice.
class CV7MyMutex {
 public:
  static CV7MyMutex& Instance();
  void Lock() { mutex_->Wait(platform::kInfinite); }
  void Unlock() { mutex_->Release(); }

 private:
  CV7MyMutex() : mutex_(platform::Mutex::Create(false)) {}
  platform::MutexHandle mutex_;
};

class CV7TLSServCleComm {
 public:
  using SelectCertificate = std::function<SECURITY_STATUS(Certificate* slot, const std::string& hostName)>;
  using AcceptClientCertificate = std::function<bool(const Certificate& certificate, bool verdict)>;

  // Takes part in the socket's life but does not own it; switches the Nagle delay off.
  explicit CV7TLSServCleComm(platform::net::SocketHandle socket);
  virtual ~CV7TLSServCleComm();
  CV7TLSServCleComm(const CV7TLSServCleComm&) = delete;
  CV7TLSServCleComm& operator=(const CV7TLSServCleComm&) = delete;

  // The time-out of each handshake receive and send; also restarts both deadlines.
  void SetTimeoutSeconds(uint32_t seconds);

  bool StartServer();
  bool ServerHandshake();
  static SECURITY_STATUS AcquireServerCredentials(const SelectCertificate& select, CredHandle* credential,
                                                  const std::string& hostName);
  int ReceiveOverlapped(uint8_t* buffer, std::size_t capacity);
  int SendOverlapped(const uint8_t* data, std::size_t length);

  // The record layer of the established stream. Before it is established data go out
  // in plain. Returns the data length or -1.
  int Send(ByteChannel& plainSend, const uint8_t* data, int length);
  int Decrypt(uint8_t* buffer, int length, bool nested, uint8_t** second = nullptr, int* secondLength = nullptr,
              std::size_t capacity = kLargestPlaintext);

  bool established() const { return established_; }
  bool handshakeDone() const { return handshakeDone_; }
  int32_t lastError() const { return lastError_; }
  int lastSocketError() const { return lastSocketError_; }
  // The failure status of the last StartServer (0 after a success).
  int32_t startStatus() const { return startStatus_; }
  const SecPkgContext_StreamSizes& streamSizes() const { return streamSizes_; }
  CtxtHandle* context() { return &context_; }
  SecurityFunctionTable* table() const { return table_; }
  std::size_t pendingCount() const { return receiver_.pendingCount(); }

  // How many certificate choices the credential cache has made (tests).
  static int CertificateChoicesForTesting();
  // Drops the cached credentials (tests; the product never removes an entry).
  static void ClearCredentialCacheForTesting();

 private:
  // The handshake's steps: the client's flights read and answered until it ends (false
  // when it failed: lastError_ holds the status, or 0 when a read failed), the credential
  // of the name that a whole buffered ClientHello asks for, and the checks and record
  // layer set-up once it is complete.
  bool AcceptClientFlights(std::vector<uint8_t>* surplus);
  bool ReceiveHandshakeBytes();
  SECURITY_STATUS AcquireForBufferedHello(bool* acquired);
  bool CompleteHandshake(const std::vector<uint8_t>& surplus);

  SelectCertificate selectCertificate_;
  AcceptClientCertificate acceptClientCertificate_;
  bool handshakeDone_ = false;
  int32_t lastError_ = 0;
  CredHandle credential_;
  CtxtHandle context_;
  SecPkgContext_StreamSizes streamSizes_;
  bool established_ = false;
  uint64_t receiveDeadlineMs_ = 0;
  uint64_t sendDeadlineMs_ = 0;
  bool receivePending_ = false;
  platform::net::SocketHandle socket_;
  int lastSocketError_ = 0;
  uint32_t timeoutSeconds_;
  int32_t startStatus_ = 0;
  SecurityFunctionTable* table_ = nullptr;
  std::vector<uint8_t> sendBuffer_;
  std::vector<uint8_t> handshakeBuffer_;
  std::size_t handshakeCount_ = 0;
  RecordReceiver receiver_;
};

}  // namespace sc
