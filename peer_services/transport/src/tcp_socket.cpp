#include "peer_transport/tcp_socket.h"

#include "peer_transport/timings.h"
#include "platform/errors.h"
#include "platform/time.h"
#include "platform/trace.h"

namespace peer_transport {

namespace net = platform::net;
using platform::Event;
using platform::EventHandle;
using platform::ResetMode;
using platform::TraceChannel;

CTcpSocket::CTcpSocket() = default;

CTcpSocket::~CTcpSocket() { StopWorkers(); }

bool CTcpSocket::Listen(uint32_t port) {
  // A listener made again on its port must not wait for the old connections' TIME_WAIT
  // to pass, as it need not on Windows; this does not let two listeners share a port.
  if (!BindEveryInterface(port, true)) return false;
  if (Kind == kKindStream) {
    if (net::Listen(Handle, kListenBacklog) != 0) {
      LastError = net::LastSocketError();
      return false;
    }
    State = kStateListening;
    if (!CreateAcceptor(true)) {
      LastError = platform::kWsaNoBuffers;
      return false;
    }
  } else {
    State = kStateListening;
    PeerKnown = false;
    if (!CreateReader(true)) {
      LastError = platform::kWsaNoBuffers;
      return false;
    }
  }
  // The events are named by the port. Names are shared by a whole Windows session, so a
  // listener on any free port (port 0) takes the number it was given, not 0, which every
  // such listener of every process would share.
  uint32_t namedPort = port;
  net::SocketAddressV4 local;
  if (port == 0 && net::GetSockName(Handle, &local) == 0) namedPort = net::NetworkToHost16(local.port);
  const std::string number = std::to_string(namedPort);
  std::lock_guard lock(eventLock_);
  acceptEvent_ = Event::Create(ResetMode::kAuto, false, "Socket_Accept" + number);
  acceptedEvent_ = Event::Create(ResetMode::kAuto, false, "Socket_Accepted" + number);
  closeEvent_ = Event::Create(ResetMode::kAuto, false, "ListenSocketClose" + number);
  backoffEvent_ = Event::Create(ResetMode::kAuto, false, "ListenSocketBackoff" + number);
  return true;
}

int32_t CTcpSocket::CloseAndNotify() {
  const int32_t result = Close();
  if (EventHandle event = CloseEvent()) event->Set();
  return result;
}

bool CTcpSocket::Adopt(SocketHandle handle, EventHandle closeEvent) {
  (void)Close();
  Handle = handle;
  if (ReceiveBufferSize == 0) ReceiveBufferSize = kAcceptedTcpBufferSize;
  State = kStateConnected;
  SocketAddressV4 peer{};
  const bool known = net::GetPeerName(handle, &peer) == 0;
  if (!known || !CreateReader(true)) {
    LastError = known ? platform::kWsaNoBuffers : net::LastSocketError();
    Handle = net::kInvalidSocket;
    State = kStateClosed;
    net::Shutdown(handle, net::ShutdownHow::kBoth);
    net::CloseSocket(handle);
    return false;
  }
  PeerAddress = peer.address;
  MakeDataEvent(handle);
  SetCloseEvent(std::move(closeEvent));
  return true;
}

void CTcpSocket::FinishAdopt(CTcpSocket& listener) {
  if (EventHandle accepted = listener.AcceptedEvent()) accepted->Set();
  platform::Sleep(Scaled(kAdoptPauseMs));
  ResumeReader();
}

std::string CTcpSocket::DataEventName(uint32_t peerAddress, uint32_t discriminator) {
  return "TCP-Recv-" + std::to_string(peerAddress) + "-" + std::to_string(discriminator);
}

EventHandle CTcpSocket::MakeDataEvent(uint32_t discriminator) {
  EventHandle event = Event::Create(ResetMode::kAuto, false, DataEventName(PeerAddress, discriminator));
  SetDataEvent(event);
  return event;
}

EventHandle CTcpSocket::AcceptEvent() const {
  std::lock_guard lock(eventLock_);
  return acceptEvent_;
}
EventHandle CTcpSocket::AcceptedEvent() const {
  std::lock_guard lock(eventLock_);
  return acceptedEvent_;
}
EventHandle CTcpSocket::DataEvent() const {
  std::lock_guard lock(eventLock_);
  return dataEvent_;
}
EventHandle CTcpSocket::CloseEvent() const {
  std::lock_guard lock(eventLock_);
  return closeEvent_;
}
EventHandle CTcpSocket::BackoffEvent() const {
  std::lock_guard lock(eventLock_);
  return backoffEvent_;
}
EventHandle CTcpSocket::FailEvent() const {
  std::lock_guard lock(eventLock_);
  return failEvent_;
}

void CTcpSocket::SetDataEvent(EventHandle event) {
  std::lock_guard lock(eventLock_);
  dataEvent_ = std::move(event);
  if (dataEvent_ != nullptr && QueuedBytes > 0) dataEvent_->Set();
}

void CTcpSocket::SetCloseEvent(EventHandle event) {
  std::lock_guard lock(eventLock_);
  closeEvent_ = std::move(event);
}

void CTcpSocket::SetFailEvent(EventHandle event) {
  std::lock_guard lock(eventLock_);
  failEvent_ = std::move(event);
}

void CTcpSocket::OnDataQueued() {
  // Under the lock, so that SetDataEvent either sees the queued bytes or is seen here.
  std::lock_guard lock(eventLock_);
  if (dataEvent_ != nullptr) dataEvent_->Set();
}

bool CTcpSocket::OnAccept(SocketHandle client) {
  if (SecureMode == 1 && !CV7SecureSocket::OnAccept(client)) return false;
  const EventHandle accept = AcceptEvent();
  const EventHandle accepted = AcceptedEvent();
  const EventHandle backoff = BackoffEvent();
  if (accept == nullptr || accepted == nullptr || backoff == nullptr) return false;
  // An answer still signalled from an earlier hand-off is not an answer to this one.
  accepted->Reset();
  backoff->Reset();
  AcceptedHandle = client;
  accept->Set();
  // A back-off counts when both answers are there: it comes first in the set.
  Event* const answers[] = {backoff.get(), accepted.get(), &StopEvent()};
  for (uint32_t attempt = 1; attempt <= kHandOffAttempts; ++attempt) {
    const uint32_t result = platform::WaitForAny(answers, Scaled(kHandOffWaitMs));
    if (result == platform::kWaitObject0 + 1) return true;
    if (result == platform::kWaitObject0) {
      if (attempt == kHandOffAttempts) break;
      platform::Sleep(Scaled(kBackoffPauseMs));
      accept->Set();
      continue;
    }
    if (result == platform::kWaitTimeout) {
      RL_TRACE(TraceChannel::kQuorell, "accepted connection not taken within %u ms", kHandOffWaitMs);
    }
    // Time-out, the socket being destroyed, or a failed wait: the offer is withdrawn.
    accept->Reset();
    break;
  }
  AcceptedHandle = net::kInvalidSocket;
  return false;
}

bool CTcpSocket::OnConnect(std::u16string_view host) {
  if (SecureMode == 1) return CV7SecureSocket::OnConnect(host);
  return true;
}

void CTcpSocket::OnClose(int32_t code) {
  CV7SecureSocket::OnClose(code);
  if (code == kCloseStreamEnded) {
    if (EventHandle event = CloseEvent()) event->Set();
  } else if (code == kCloseAcceptor) {
    EventHandle fail;
    {
      std::lock_guard lock(eventLock_);
      fail = failEvent_;
      acceptEvent_.reset();
      acceptedEvent_.reset();
      closeEvent_.reset();
      backoffEvent_.reset();
    }
    if (fail != nullptr) fail->Set();
  }
}

}  // namespace peer_transport
