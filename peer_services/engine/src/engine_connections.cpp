// Peer connections: accepting with the subnet filter and the limit, opening with
// retries, finding by address, registering receive events, moving received bytes into
// the reassembly buffer and removing closed connections.

#include <algorithm>
#include <string>
#include <vector>

#include "peer_engine/broadcast_parse.h"
#include "peer_engine/envelope.h"
#include "peer_engine/p2p_engine.h"
#include "peer_engine/timings.h"
#include "peer_engine/transition_tables.h"
#include "platform/socket.h"
#include "platform/time.h"
#include "platform/trace.h"

namespace peer_engine {

namespace {
constexpr auto kChannel = platform::TraceChannel::kQuorell;
constexpr uint32_t kMaxSocketItems = 6;
// Accepted connections from one address that may be open at once. An engine has at most
// one command exchange going with another at a time, and a closing one may linger.
constexpr uint32_t kMaxInboundPerAddress = 2;

std::string ReceiveEventName(uint32_t address, uint32_t second) {
  return "TCP-Recv-" + std::to_string(address) + "-" + std::to_string(second);
}
}  // namespace

void CP2PEngine::AcceptConnection() {
  uint32_t peer = 0;
  const bool known = listener_->PendingPeerAddress(&peer);
  const uint32_t requested = requestedAddress_.load();
  if (known && requested != 0 && !SameSubnet(peer, requested)) {
    listener_->RefusePending();
    listener_->AcceptedEvent()->Set();
    return;
  }
  if (!known) {
    listener_->RefusePending();
    listener_->AcceptedEvent()->Set();
    return;
  }
  uint32_t fromPeer = 0;
  {
    platform::CriticalSectionLock hold(socketItems_.lock);
    socketItems_.list.ForEach([&fromPeer, peer](SocketItem* item) {
      if (item->inbound && item->address == peer && item->peerSocket && !item->peerSocket->IsClosed()) ++fromPeer;
    });
  }
  if (fromPeer >= kMaxInboundPerAddress) {
    RL_TRACE(kChannel, "Peer Services: refused a connection from %X, which holds %u already", peer, fromPeer);
    listener_->RefusePending();
    listener_->AcceptedEvent()->Set();
    return;
  }
  if (SocketItemCount() >= kMaxSocketItems) {
    // A slot held by a connection that says nothing is freed for the newcomer; the
    // listener offers it again after its back-off, by when the slot is free.
    EvictSilentConnection(platform::TickCount64());
    listener_->BackoffEvent()->Set();
    return;
  }
  const uint32_t handleValue = listener_->PendingHandleValue();
  std::unique_ptr<PeerStream> stream = listener_->AdoptPending(connCloseEvent_);
  if (stream == nullptr) {
    listener_->RefusePending();
    listener_->AcceptedEvent()->Set();
    return;
  }
  auto* item = new SocketItem;
  item->serial = ++lastSerial_;
  item->receiveEvent = platform::Event::Create(platform::ResetMode::kAuto, false,
                                               ObjectName(ReceiveEventName(stream->PeerAddress(), handleValue)));
  stream->SetDataEvent(item->receiveEvent);
  item->address = stream->PeerAddress();
  item->state.store(InitialStateForAccepted(mainState_.load()));
  item->inbound = true;
  item->acceptedAt = platform::TickCount64();
  item->lastReceivedAt = item->acceptedAt;
  PeerStream* raw = stream.get();
  item->peerSocket = std::move(stream);
  {
    platform::CriticalSectionLock hold(socketItems_.lock);
    socketItems_.list.AddTail(item);
    if (!AddWaitHandle(item->receiveEvent.get())) item->needsRegistration = true;
  }
  listener_->AcceptedEvent()->Set();
  platform::Sleep(timings::kAcceptPauseMs);
  raw->StartReader();
}

SocketItem* CP2PEngine::FindConnection(uint32_t address, bool open, uint64_t* serial) {
  {
    platform::CriticalSectionLock hold(socketItems_.lock);
    auto usable = [address](const SocketItem* candidate) {
      return candidate->address == address && candidate->peerSocket && candidate->peerSocket->IsConnected();
    };
    // The connection whose exchange is being answered comes first (it is this engine's
    // only while it is in the list).
    SocketItem* const reply = ReplyItem();
    SocketItem* item = nullptr;
    if (reply != nullptr) {
      item = socketItems_.list.FindIf([reply](SocketItem* candidate) { return candidate == reply; });
      if (item != nullptr && !usable(item)) item = nullptr;
    }
    if (item == nullptr) item = socketItems_.list.FindIf(usable);
    if (item != nullptr) {
      if (serial != nullptr) *serial = item->serial;
      return item;
    }
  }
  if (!open) return nullptr;
  return ConnectToPeer(address, serial);
}

SocketItem* CP2PEngine::FindConnectionFor(uint32_t address, int32_t connEvent, uint64_t* serial) {
  {
    platform::CriticalSectionLock hold(socketItems_.lock);
    const int32_t mainState = mainState_.load();
    SocketItem* item = socketItems_.list.FindIf([address, connEvent, mainState](SocketItem* candidate) {
      return candidate->address == address && candidate->peerSocket && candidate->peerSocket->IsConnected() &&
             FindConnTransition(candidate->state.load(), connEvent, mainState) != nullptr;
    });
    if (item != nullptr) {
      if (serial != nullptr) *serial = item->serial;
      return item;
    }
  }
  return ConnectToPeer(address, serial);
}

SocketItem* CP2PEngine::LiveItem(uint64_t serial) {
  if (serial == 0) return nullptr;
  platform::CriticalSectionLock hold(socketItems_.lock);
  return socketItems_.list.FindIf([serial](SocketItem* candidate) { return candidate->serial == serial; });
}

SocketItem* CP2PEngine::ConnectToPeer(uint32_t address, uint64_t* serial) {
  const std::string text = platform::net::FormatAddress(address);
  std::unique_ptr<PeerStream> stream;
  for (uint32_t attempt = 1; attempt <= timings::kConnectAttempts; ++attempt) {
    if (stopping_.load()) return nullptr;
    // Each attempt is bounded: a peer that never answers costs the attempts and the
    // pauses, not a thread for ever.
    stream = transport_->Connect(address, tcpPort_, connCloseEvent_, Scaled(timings::kConnectTimeoutMs));
    if (stream != nullptr) break;
    if (attempt < timings::kConnectAttempts) {
      RL_TRACE(kChannel, "Peer Services: Failed to connect with IP addr: %s - retrying......", text.c_str());
      // A stopping engine does not sit out the remaining attempts.
      if (shutdownEvent_ && shutdownEvent_->Wait(Scaled(timings::kConnectRetryPauseMs)) == platform::kWaitObject0) {
        return nullptr;
      }
    }
  }
  if (stream == nullptr) {
    RL_TRACE(kChannel, "Peer Services: COMPLETELY Failed to connect with IP addr: %s", text.c_str());
    return nullptr;
  }
  auto* item = new SocketItem;
  item->serial = ++lastSerial_;
  item->receiveEvent = platform::Event::Create(platform::ResetMode::kAuto, false,
                                               ObjectName(ReceiveEventName(stream->PeerAddress(), tcpPort_)));
  stream->SetDataEvent(item->receiveEvent);
  item->address = stream->PeerAddress();
  item->needsRegistration = true;
  item->state.store(CONN_INIT);
  item->lastReceivedAt = platform::TickCount64();
  item->peerSocket = std::move(stream);
  {
    platform::CriticalSectionLock hold(socketItems_.lock);
    socketItems_.list.AddTail(item);
    if (serial != nullptr) *serial = item->serial;
  }
  newConnEvent_->Set();
  return item;
}

bool CP2PEngine::RegisterWaitingConnections() {
  bool closed = false;
  platform::CriticalSectionLock hold(socketItems_.lock);
  socketItems_.list.ForEach([&](SocketItem* item) {
    if (item->needsRegistration && AddWaitHandle(item->receiveEvent.get())) item->needsRegistration = false;
    if (item->peerSocket == nullptr || item->peerSocket->IsClosed()) closed = true;
  });
  return closed;
}

void CP2PEngine::RegisterNewConnections() {
  // A connection that closed before it was registered may have had its close signal
  // handled already; nothing signals again, so it is removed now.
  if (RegisterWaitingConnections()) HandleDisconnects();
}

void CP2PEngine::ReceiveData(uint32_t slot) {
  platform::Event* event = nullptr;
  {
    platform::CriticalSectionLock hold(waitSetLock_);
    if (!usingHeapWaitSet_ || slot >= waitSetCount_) return;
    event = heapWaitSet_[slot];
  }
  SocketItem* item = nullptr;
  {
    platform::CriticalSectionLock hold(socketItems_.lock);
    item = socketItems_.list.FindIf([event](SocketItem* candidate) { return candidate->receiveEvent.get() == event; });
  }
  if (item == nullptr) return;
  // Only the network thread removes items, and this is the network thread: the item
  // stays valid while its bytes are processed.
  if (item->peerSocket && item->peerSocket->QueuedBytes() > 0) item->lastReceivedAt = platform::TickCount64();
  while (item->peerSocket && item->peerSocket->QueuedBytes() > 0 && !stopping_.load()) {
    std::vector<uint8_t>& buffer = item->reassembly.buffer;
    const std::size_t kept = buffer.size();
    // The buffer never holds more than the largest message: what is kept is the start of
    // one message, and no more is moved in than would complete the largest one. The rest
    // stays queued for the next turn of the loop.
    if (kept >= kMaxMessageLength) {
      buffer.clear();
      item->reassembly.partial = false;
      continue;
    }
    const uint32_t queued =
        static_cast<uint32_t>(std::min<std::size_t>(item->peerSocket->QueuedBytes(), kMaxMessageLength - kept));
    buffer.resize(kept + queued);
    const std::size_t moved = item->peerSocket->TakeQueued(std::span<uint8_t>(buffer).subspan(kept));
    buffer.resize(kept + moved);
    if (moved < queued) {
      if (moved == 0) break;
    }
    ProcessReceivedData(item);
  }
}

void CP2PEngine::HandleDisconnects() {
  {
    platform::CriticalSectionLock hold(socketItems_.lock);
    if (socketItems_.list.GetCount() == 0) return;
  }
  // Closed connections go whether or not every connection is registered. Outgoing
  // connections have no count limit, and the wait set takes 64 handles at most: waiting
  // for all of them to be registered would keep every closed connection, and the limit
  // of accepted ones would then be reached for good.
  RemoveClosedItems();
  // Slots of the wait set were freed: connections that found it full join it now.
  if (RegisterWaitingConnections()) RemoveClosedItems();
}

void CP2PEngine::RemoveClosedItems() {
  while (true) {
    SocketItem* closed = nullptr;
    bool wasLast = false;
    {
      platform::CriticalSectionLock hold(socketItems_.lock);
      CLinkedList<SocketItem*>& list = socketItems_.list;
      uint32_t remaining = list.GetCount();
      closed = list.FindIf([&remaining](SocketItem* item) {
        RL_TRACE(kChannel, "-----Disconnected %X count %d\n", item->address, static_cast<int>(remaining));
        --remaining;
        return item->peerSocket == nullptr || item->peerSocket->IsClosed();
      });
      // The walk stopped on the closed item.
      wasLast = closed != nullptr && !list.HasNext();
    }
    if (closed == nullptr) return;
    if (!closed->reassembly.buffer.empty() || (closed->peerSocket && closed->peerSocket->QueuedBytes() > 0)) {
      RL_TRACE(kChannel, "Peer Services: Socket item would've closed without data processing");
      const std::vector<platform::Event*> set = WaitSetSnapshot();
      for (uint32_t slot = kFixedSlots; slot < set.size(); ++slot) {
        if (set[slot] == closed->receiveEvent.get()) {
          ReceiveData(slot);
          closed->receiveEvent->Reset();
          break;
        }
      }
    }
    // Closed before the named engine asked for this engine's record: it refused being
    // named (it has become a peer itself) or went away.
    const bool refused =
        closed->state.load() == CONN_PEER_ARB_REQ_SENT && mainState_.load() == STATE_PEER_VALIDATE_DETAILS;
    RemoveItem(closed);
    // Only now that the item is gone: the state thread acting on the refusal looks for
    // namings still open, and would take this one for such.
    if (refused) {
      namingRefused_.store(true);
      stateChangeEvent_->Set();
    }
    if (wasLast) return;
  }
}

void CP2PEngine::RemoveItem(SocketItem* item) {
  {
    platform::CriticalSectionLock hold(socketItems_.lock);
    socketItems_.list.Remove(item);
    if (item->receiveEvent) RemoveWaitHandle(item->receiveEvent.get());
  }
  // The arbitration lists may still name the item, by its serial.
  item->receiveEvent.reset();
  delete item;
}

uint32_t CP2PEngine::CloseSilentConnections(uint64_t now) {
  const uint64_t bound = Scaled(timings::kInboundSilenceMs);
  const uint64_t stalled = Scaled(timings::kStalledConnectionMs);
  uint64_t nextDue = platform::kInfinite;
  std::vector<SocketItem*> silent;
  {
    platform::CriticalSectionLock hold(socketItems_.lock);
    socketItems_.list.ForEach([&](SocketItem* item) {
      if (item->peerSocket == nullptr || item->peerSocket->IsClosed()) return;
      // Bytes that arrived but wait for this thread are looked at first.
      if (item->peerSocket->QueuedBytes() > 0) return;
      // Every exchange of the protocol answers within moments; a connection that both
      // ends have left open would hold a slot at each of them for good.
      uint64_t due = item->lastReceivedAt + stalled;
      if (item->inbound && !item->completedMessage) {
        due = std::min(due, item->acceptedAt + bound);
      } else if (item->inbound && item->partialSince != 0) {
        due = std::min(due, item->partialSince + bound);
      }
      if (now >= due) {
        silent.push_back(item);
      } else {
        nextDue = std::min(nextDue, due - now);
      }
    });
  }
  // Only the network thread removes items, and this is the network thread.
  for (SocketItem* item : silent) {
    RL_TRACE(kChannel, "Peer Services: closing connection %X, silent too long", item->address);
    CloseItem(item);
  }
  return static_cast<uint32_t>(nextDue);
}

bool CP2PEngine::EvictSilentConnection(uint64_t now) {
  SocketItem* oldest = nullptr;
  {
    platform::CriticalSectionLock hold(socketItems_.lock);
    socketItems_.list.ForEach([&](SocketItem* item) {
      if (!item->inbound || item->completedMessage || item->peerSocket == nullptr || item->peerSocket->IsClosed() ||
          item->peerSocket->QueuedBytes() > 0) {
        return;
      }
      if (oldest == nullptr || item->acceptedAt < oldest->acceptedAt) oldest = item;
    });
  }
  if (oldest == nullptr || now < oldest->acceptedAt + Scaled(timings::kEvictSilentAfterMs)) return false;
  RL_TRACE(kChannel, "Peer Services: closing connection %X, silent while others wait", oldest->address);
  CloseItem(oldest);
  return true;
}

void CP2PEngine::CloseItem(SocketItem* item) {
  if (item != nullptr && item->peerSocket) item->peerSocket->CloseAndNotify();
}

}  // namespace peer_engine
