/*
 * Accepts viewers on a thread of its own, lets one in at a time and answers the others with a
 * greeting that refuses them. Listen has to succeed before Start, and Stop ends the thread and
 * releases the connections. An accepted socket goes through the optional TLS choice and then
 * either becomes the ViewerConnection or is turned away. lock_ guards viewer_ and turnedAway_,
 * which the acceptor thread shares with the thread that passes on terminal commands and calls
 * Stop.
 */
#include "recorder.h"

#include "log.h"
#include "platform/errors.h"
#include "recorder_tls_stream.h"
#include "remote_display/session/recorder_codec.h"
#include "secure_channel/record_format.h"

namespace recorder_sim {

using namespace platform::net;

Recorder::~Recorder() { Stop(); }

int Recorder::Listen() {
  uint32_t address = 0;
  if (!ParseAddress(options_.address, &address)) return platform::kWsaInvalidArgument;
  listener_ = Socket(SocketType::kStream);
  if (listener_ == kInvalidSocket) return LastSocketError();
  SetReuseAddress(listener_, true);
  if (Bind(listener_, MakeSocketAddress(address, options_.port)) != 0 || platform::net::Listen(listener_, 8) != 0) {
    // Read before CloseSocket, which may replace the last error.
    int error = LastSocketError();
    CloseSocket(listener_);
    listener_ = kInvalidSocket;
    return error;
  }
  SocketAddressV4 local;
  // With port 0 the system has picked one at Bind, and this is where its number is learned.
  if (GetSockName(listener_, &local) == 0) port_ = NetworkToHost16(local.port);
  return 0;
}

bool Recorder::Start() {
  acceptor_ = platform::Thread::Create([this] { return AcceptViewers(); });
  return acceptor_ != nullptr;
}

// Closing the listener makes Accept fail, which is what ends the acceptor's loop. The wait has to
// come before lock_ is taken: the acceptor takes lock_ to admit a viewer, so waiting with it held
// could block both for good.
void Recorder::Stop() {
  SocketHandle listener = listener_;
  listener_ = kInvalidSocket;
  if (listener != kInvalidSocket) CloseSocket(listener);
  if (acceptor_) acceptor_->Wait(platform::kInfinite);
  acceptor_.reset();
  std::lock_guard<std::mutex> lock(lock_);
  viewer_.reset();
  for (TurnedAway& away : turnedAway_) {
    // Closed before the wait, because the waiter loops on Receive until the connection ends.
    away.stream->Close();
    away.waiter->Wait(platform::kInfinite);
  }
  turnedAway_.clear();
}

uint32_t Recorder::AcceptViewers() {
  while (true) {
    SocketAddressV4 peerAddress;
    SocketHandle accepted = Accept(listener_, &peerAddress);
    if (accepted == kInvalidSocket) break;
    SetNoDelay(accepted, true);
    std::string peer = FormatAddress(peerAddress.address) + ":" +
                       std::to_string(NetworkToHost16(peerAddress.port));
    auto socketStream = std::make_unique<remote_display::SocketStream>(accepted);
    std::unique_ptr<sc::ByteChannel> stream;
    if (!options_.tlsCertificatePem.empty() || options_.refuseTls) {
      stream = ChooseTransport(std::move(socketStream), accepted, peer);
      if (!stream) continue;
    } else {
      stream = std::move(socketStream);
    }
    std::lock_guard<std::mutex> lock(lock_);
    // A finished viewer keeps its place until the next connection arrives and clears it here.
    if (viewer_ && viewer_->finished()) viewer_.reset();
    if (viewer_) {
      TurnAway(std::move(stream), peer);
      continue;
    }
    log_.Line("viewer " + peer + " connected");
    viewer_ = std::make_unique<ViewerConnection>(std::move(stream), peer, options_, log_);
    if (!viewer_->Start()) viewer_.reset();
  }
  return 0;
}

std::unique_ptr<sc::ByteChannel> Recorder::ChooseTransport(
    std::unique_ptr<remote_display::SocketStream> stream, SocketHandle socket, const std::string& peer) {
  // A viewer that tries TLS speaks first; a plain one waits for the greeting.
  constexpr uint32_t kFirstBytesWaitMs = 1000;
  // Silence for a second counts as a plain viewer, so with a TLS option set a plain viewer's
  // greeting comes about a second late.
  if (WaitReadable(socket, kFirstBytesWaitMs) != 1) return stream;
  std::vector<uint8_t> first(16384);
  int received = stream->Receive(first.data(), first.size());
  if (received <= 0) {
    log_.Line("viewer " + peer + " closed before the greeting");
    return nullptr;
  }
  first.resize(static_cast<std::size_t>(received));
  if (first[0] != sc::kContentHandshake) {
    log_.Line("viewer " + peer + " sent " + std::to_string(received) + " bytes before the greeting; closing");
    return nullptr;
  }
  if (options_.refuseTls || options_.tlsCertificatePem.empty()) {
    log_.Line("viewer " + peer + " asked for TLS: refused, connection closed");
    stream->Close();
    return nullptr;
  }
  uint64_t recordNumber = 0;
  Log& log = log_;
  // The lambda is mutable and owns its copy of recordNumber, so the count starts at 1 for each
  // connection and goes on from record to record.
  auto logRecord = [&log, peer, recordNumber](std::size_t plaintext, std::size_t record) mutable {
    log.Line("viewer " + peer + " TLS record " + std::to_string(++recordNumber) + ": " + std::to_string(plaintext) +
             " bytes of data in " + std::to_string(record) + " bytes");
  };
  std::string error;
  // The bytes already read go along, since the handshake needs them and the socket will not
  // deliver them again.
  auto secured = RecorderTlsStream::Accept(std::move(stream), sc::CertFromPem(options_.tlsCertificatePem),
                                           std::move(first), logRecord, &error);
  if (!secured) {
    log_.Line("viewer " + peer + " TLS handshake failed: " + error);
    return nullptr;
  }
  log_.Line("viewer " + peer + " secured: " + secured->Description());
  return secured;
}

// Called with lock_ held, as it adds to turnedAway_.
void Recorder::TurnAway(std::unique_ptr<sc::ByteChannel> stream,
                        const std::string& peer) {
  log_.Line("viewer " + peer + " turned away: another viewer is connected");
  auto greeting = remote_display::EncodeGreeting(options_.version, options_.sessionTimeout,
                                                 remote_display::kAdmissionAlreadyViewing);
  stream->Send(greeting.data(), greeting.size());
  // Shared by the waiter thread and the turnedAway_ entry, so that Stop can close a stream the
  // waiter is still reading.
  std::shared_ptr<sc::ByteChannel> shared(std::move(stream));
  auto waiter = platform::Thread::Create([shared] {
    uint8_t sink[256];
    while (shared->Receive(sink, sizeof sink) > 0) {
    }
    shared->Close();
    return 0u;
  });
  if (waiter) turnedAway_.push_back({shared, std::move(waiter)});
}

// lock_ is held through the call, so the acceptor cannot replace the viewer meanwhile.
// SetSecureZone and SetNextAnswer work the same way.
bool Recorder::SendStatus(uint32_t code) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!viewer_ || viewer_->finished()) return false;
  viewer_->SendStatus(code);
  return true;
}

bool Recorder::SetSecureZone(bool on) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!viewer_ || viewer_->finished()) return false;
  viewer_->SetSecureZone(on);
  return true;
}

bool Recorder::SetNextAnswer(uint32_t code) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!viewer_ || viewer_->finished()) return false;
  viewer_->SetNextAnswer(code);
  return true;
}

}  // namespace recorder_sim
