/*
 * Sends and receives UDP broadcasts and reports activity through two events. Create makes the
 * handle, Open binds it, prepares a suspended reader and picks the broadcast destination, and the
 * reader starts once it is resumed. From then on the reader's hooks signal the data event for
 * queued blocks and the fail event when a worker ends by itself. The event lock guards both
 * events, because the owner and the reader use them from different threads.
 */
#include "peer_transport/multicast_socket.h"

#include <vector>

#include "peer_transport/broadcast_choice.h"
#include "platform/errors.h"
#include "platform/trace.h"

namespace peer_transport {

namespace net = platform::net;
using platform::Event;
using platform::EventHandle;
using platform::ResetMode;

CMulticastSocket::CMulticastSocket() = default;

// Stops the workers while the events and the hooks of this class still exist.
CMulticastSocket::~CMulticastSocket() { StopWorkers(); }

bool CMulticastSocket::Create() {
  // Linux (and Windows) refuse a send to a broadcast address without this permission.
  if (!MakeHandle(net::SocketType::kDatagram, [](SocketHandle handle) { return net::SetBroadcast(handle, true); })) {
    return false;
  }
  PeerKnown = false;
  ReceiveBufferSize = kBroadcastBufferSize;
  ClearQueue();
  Kind = kKindBroadcast;
  State = kStateCreated;
  return true;
}

bool CMulticastSocket::Open(uint32_t port, uint32_t preferredAddress) {
  if (!BindEveryInterface(port, false)) return false;
  const auto port16 = static_cast<uint16_t>(port);
  State = kStateListening;
  // While this is false Send returns 0; the resumed reader sets it to true before its first
  // receive.
  PeerKnown = false;
  // Made suspended, so that no data can arrive before the address and the events below are set.
  if (!CreateReader(true)) {
    LastError = platform::kWsaNoBuffers;
    return false;
  }
  // A table without a usable interface does not fail the open; ChooseBroadcastAddress can be
  // called again later to pick one.
  if (Choose(preferredAddress) == Choice::kTableFailed) return false;
  SocketAddressV4 remote = RemoteAddress();
  remote.family = net::kAddressFamilyInet;
  remote.port = net::HostToNetwork16(port16);
  SetRemoteAddress(remote);
  std::lock_guard lock(eventLock_);
  dataEvent_ = Event::Create(ResetMode::kAuto, false);
  failEvent_ = Event::Create(ResetMode::kAuto, false);
  return true;
}

CMulticastSocket::Choice CMulticastSocket::Choose(uint32_t preferredAddress) {
  std::vector<net::AddressRow> rows;
  if (net::AddressTable(&rows) != 0) return Choice::kTableFailed;
  const std::optional<uint32_t> destination = ChooseBroadcastDestination(rows, preferredAddress);
  if (!destination) {
    RL_TRACE(platform::TraceChannel::kQuorell, "no interface qualifies for the broadcasts");
    return Choice::kNoInterface;
  }
  // Only the address part is replaced, so a later choice keeps the port that Open stored.
  SocketAddressV4 remote = RemoteAddress();
  remote.address = *destination;
  SetRemoteAddress(remote);
  return Choice::kChosen;
}

bool CMulticastSocket::ChooseBroadcastAddress(uint32_t preferredAddress) {
  return Choose(preferredAddress) == Choice::kChosen;
}

bool CMulticastSocket::CloseBroadcast() {
  if (!SocketsReady || Handle == net::kInvalidSocket) return false;
  // The socket closes before the events go; a hook that runs after that finds null events and
  // signals nothing.
  Close();
  std::lock_guard lock(eventLock_);
  dataEvent_.reset();
  failEvent_.reset();
  return true;
}

EventHandle CMulticastSocket::DataEvent() const {
  std::lock_guard lock(eventLock_);
  return dataEvent_;
}

EventHandle CMulticastSocket::FailEvent() const {
  std::lock_guard lock(eventLock_);
  return failEvent_;
}

void CMulticastSocket::OnDataQueued() {
  std::lock_guard lock(eventLock_);
  if (dataEvent_ != nullptr) dataEvent_->Set();
}

void CMulticastSocket::OnClose(int32_t code) {
  // Code 1 also reports a skipped connection-reset while the reader runs on; only a
  // reader that has left its loop (ReaderRun 1) has failed.
  const bool readerStopped = code == kCloseDatagramReader && ReaderRun == kWorkerStopping;
  if (!readerStopped && code != kCloseAcceptor) return;
  std::lock_guard lock(eventLock_);
  if (failEvent_ != nullptr) failEvent_->Set();
}

}  // namespace peer_transport
