// Peer commands: the sending operations, the framing of received data into commands,
// and the connection state machine that every command sent or received drives.

#include <random>

#include "peer_engine/envelope.h"
#include "peer_engine/p2p_engine.h"
#include "peer_engine/peer_list_wire.h"
#include "peer_engine/tcp_framing.h"
#include "peer_engine/timings.h"
#include "platform/socket.h"
#include "platform/time.h"
#include "platform/trace.h"

namespace peer_engine {

namespace {
constexpr auto kChannel = platform::TraceChannel::kQuorell;

bool Unusable(uint32_t address) { return address == 0 || platform::net::IsLoopback(address); }

// The texts differ by state as the deployed peers print them; the tables keep them.
void TraceUnhandled(int32_t state, int32_t event) {
  if (!platform::TraceEnabled(kChannel)) return;
  const char* format = UnhandledTraceFormat(state);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (UnhandledTraceHasNames(state)) {
    platform::TraceLine(kChannel, format, ConnStateName(state), ConnEventName(event));
  } else {
    platform::TraceLine(kChannel, "%s", format);
  }
#pragma GCC diagnostic pop
}

// 0 to kRandomRange - 1, as the runtime's generator gives; one generator per thread.
constexpr uint32_t kRandomRange = 32768;
uint32_t NextRandom() {
  thread_local std::minstd_rand generator(std::random_device{}());
  return static_cast<uint32_t>(generator() % kRandomRange);
}

// A connection to `address`, still open, that carries an exchange of conferring.
bool IsLiveConferring(const SocketItem& candidate, uint32_t address) {
  return candidate.address == address && IsConferringState(candidate.state.load()) && candidate.peerSocket &&
         !candidate.peerSocket->IsClosed();
}
}  // namespace

// ---- Sending -----------------------------------------------------------------------

bool CP2PEngine::SendShort(uint32_t address, Command command, int32_t connEvent) {
  if (DeferUnconnectedSend(address, [this, address, command, connEvent] { SendShort(address, command, connEvent); })) {
    return true;
  }
  uint64_t serial = 0;
  // Naming an arbitrator, announcing one and opening conferring each begin an exchange,
  // which only a connection in its first state takes. A connection to the same peer
  // left over from an earlier exchange (this engine named that one before both became
  // arbitrators, say) would swallow the command unhandled at both ends, and the peer
  // would never answer it: such a send goes on a connection of its own.
  const bool opensExchange = connEvent == SEND_YOURE_ARB || connEvent == SEND_IM_ARB || connEvent == SEND_ARB_CONFER;
  const SocketItem* found =
      opensExchange ? FindConnectionFor(address, connEvent, &serial) : FindConnection(address, true, &serial);
  if (found == nullptr) return false;
  const auto message = EncodeShortCommand(command);
  // Another thread may remove a closed item at any time; it is used only while it is
  // known to be in the list, under the list's lock.
  platform::CriticalSectionLock hold(socketItems_.lock);
  SocketItem* item = LiveItem(serial);
  if (item == nullptr) return false;
  if (connEvent >= 0) HandleConnectionEvent(connEvent, item, {});
  return item->peerSocket && item->peerSocket->Send(message) != -1;
}

bool CP2PEngine::SendP2PYoureArb(uint32_t address) {
  return QueueAnswer(address, [this, address] {
    // Several engines that heard the same discovery answer it at slightly different times.
    const uint32_t delay = NextRandom() * (timings::kYoureArbDelayMaxMs + 1) / kRandomRange;
    if (shutdownEvent_->Wait(Scaled(delay)) == platform::kWaitObject0) return;
    SendShort(address, P2P_CMD_YOURE_ARB, SEND_YOURE_ARB);
  });
}

bool CP2PEngine::SendP2PImArb(uint32_t address) {
  return QueueAnswer(address, [this, address] { SendShort(address, P2P_CMD_IM_ARB, SEND_IM_ARB); });
}

bool CP2PEngine::SendP2PArbConfer(uint32_t address) {
  return QueueAnswer(address, [this, address] {
    // An exchange of conferring with that arbitrator is under way already, offered by
    // either side: a second offer would cross it.
    if (HasConferringConnection(address)) return;
    SendShort(address, P2P_CMD_ARB_CONFER, SEND_ARB_CONFER);
  });
}
bool CP2PEngine::SendReqDetails(uint32_t address) { return SendShort(address, P2P_CMD_REQ_DETAILS, -1); }
bool CP2PEngine::SendReqPeerList(uint32_t address) {
  return SendShort(address, P2P_CMD_REQ_PEER_LIST, SEND_REQ_PEER_LIST);
}
bool CP2PEngine::SendCommandTo(uint32_t address, Command command) { return SendShort(address, command, -1); }

bool CP2PEngine::RefreshOwnRecordAddress(bool failWhenUnusable) {
  std::string hostName;
  {
    platform::CriticalSectionLock hold(ownRecordLock_);
    if (options_.hostName(&hostName) == 0) {
      if (hostName.size() > 31) hostName.resize(31);
      ownRecord_->SetHostName(hostName);
    }
    ownRecord_->Details().Flags &= static_cast<uint16_t>(~peer_records::kLocalClearedFlags);
    ownRecord_->Refresh();
    if (!Unusable(ownRecord_->Details().Address)) return true;
  }
  std::vector<uint32_t> addresses;
  if (options_.hostAddresses(&addresses) != 0) return false;
  for (uint32_t address : addresses) {
    if (!Unusable(address)) {
      localAddress_.store(address);
      break;
    }
  }
  {
    platform::CriticalSectionLock hold(ownRecordLock_);
    ownRecord_->Details().Address = localAddress_.load();
    if (failWhenUnusable && Unusable(ownRecord_->Details().Address)) return false;
  }
  if (broadcastSocket_) broadcastSocket_->ChooseBroadcastAddress(requestedAddress_.load());
  return true;
}

bool CP2PEngine::SendDetails(uint32_t address) {
  if (DeferUnconnectedSend(address, [this, address] { SendDetails(address); })) return true;
  uint64_t serial = 0;
  if (FindConnection(address, true, &serial) == nullptr) return false;
  if (!RefreshOwnRecordAddress(false)) return false;
  std::vector<uint8_t> payload;
  {
    platform::CriticalSectionLock hold(ownRecordLock_);
    payload = EncodeDetailsPayload(*ownRecord_);
  }
  platform::CriticalSectionLock hold(socketItems_.lock);
  SocketItem* item = LiveItem(serial);
  if (item == nullptr) return false;
  return SendP2PMessage(payload, item->peerSocket.get());
}

bool CP2PEngine::SendPeerList(uint32_t address) {
  if (DeferUnconnectedSend(address, [this, address] { SendPeerList(address); })) return true;
  uint64_t serial = 0;
  if (FindConnection(address, true, &serial) == nullptr) return false;
  if (!RefreshOwnRecordAddress(true)) return false;
  const std::vector<uint8_t> payload = peerLists_.EncodePeerListPayload();
  platform::CriticalSectionLock hold(socketItems_.lock);
  SocketItem* item = LiveItem(serial);
  if (item == nullptr) return false;
  return SendP2PMessage(payload, item->peerSocket.get());
}

// ---- Receiving ---------------------------------------------------------------------

void CP2PEngine::ProcessReceivedData(SocketItem* item) {
  SocketItem* previous = dispatchItem_;
  dispatchItem_ = item;
  const FramingResult framed = peer_engine::ProcessReceivedData(
      item->reassembly, [this](std::span<const uint8_t> message) { DispatchCommand(message, *this); });
  dispatchItem_ = previous;
  // What the slot bound of an accepted connection looks at.
  const bool completed = framed.messages + framed.skipped != 0;
  if (completed) item->completedMessage = true;
  if (!item->reassembly.partial) {
    item->partialSince = 0;
  } else if (completed || item->partialSince == 0) {
    item->partialSince = platform::TickCount64();
  }
}

void CP2PEngine::OnConnectionEvent(ConnEvent event, std::span<const uint8_t> message) {
  if (dispatchItem_ != nullptr) HandleConnectionEvent(event, dispatchItem_, message);
}

void CP2PEngine::OnEndArbitration() { PostMainEvent(END_OF_ARBITRATION); }

void CP2PEngine::OnPeerList(std::span<const uint8_t> message) {
  // A list is taken only where the exchange asks for one; anywhere else it is dropped
  // unread (the connection event that follows is traced as unhandled). A settled engine
  // takes one on any connection, as it does on every connection opened to it since it
  // settled: a connection left over from its arbitration is how another arbitrator that
  // ran alongside may reach it with what it collected. So does an arbitrator on a
  // connection where conferring began: two that offered to confer with each other at
  // once each wait there for what the other never sends, and the list the first to
  // finish passes on arrives there while the second still collects. Merged, it goes out
  // with the second one's list. And a connection that has just brought this engine a
  // list takes the next one in any state: it is the same peer passing on what it learned
  // since (an arbitrator that collected a late newcomer while it handed out), and it
  // sends it once, often before this engine has got round to settling.
  const int32_t mainState = mainState_.load();
  const int32_t connState = dispatchItem_ != nullptr ? dispatchItem_->state.load() : CONN_INIT;
  const bool conferring = connState == CONN_ARB_CONFER_START || connState == CONN_ARB_RECVD_ARB_CONFER;
  const bool listBefore = connState == CONN_ARB_CONFER_PLIST_RECVD;
  if (dispatchItem_ == nullptr || (!ExpectsPeerList(connState) && mainState != STATE_MAIN_PEER && !listBefore &&
                                   !(conferring && IsArbitratorState(mainState)))) {
    RL_TRACE(kChannel, "PEER_LIST_SEND - not expected in %s, not merged", ConnStateName(connState));
    return;
  }
  const PeerListMerge merged = MergePeerList(message, [this](std::unique_ptr<peer_records::CKoPeer>& record) {
    return peerLists_.AddPeer(record, false);
  });
  peerLists_.SetReArbitrating(false);
  // An arbitrator merges its peers' lists while it collects; that is its own work. One
  // that is handing its list out already has given some peers a list without these.
  if (IsArbitratorState(mainState_.load())) {
    if (mainState_.load() == STATE_ARBITRATOR_DISPATCH_PEER_INFO && merged.added != 0) passOnPending_.store(true);
    return;
  }
  const uint32_t count = peerLists_.PeerCount();
  uint32_t unset = 0;
  if (agreedCount_.compare_exchange_strong(unset, count)) return;  // the first list of this arbitration
  // When the merged list is no longer than the one received, the sender held every peer
  // this engine knows, and it tells every one of them itself.
  if (count > agreedCount_.load() && count > merged.announced) {
    // Several arbitrators that ran at once each handed out what they had collected; this
    // engine holds peers that some of the others lack, and only it can tell them.
    passOnPending_.store(true);
    if (stateChangeEvent_) stateChangeEvent_->Set();
  }
}

void CP2PEngine::OnExtNotification(uint8_t module, std::span<const uint8_t> data) {
  if (dispatchItem_ == nullptr || module >= kExtModuleCount) return;
  auto* notification = new ExtModuleNotification{dispatchItem_->address, std::vector<uint8_t>(data.begin(), data.end()),
                                                 static_cast<uint32_t>(data.size())};
  {
    // Nothing takes notifications off these queues, and any peer may send them: the
    // oldest go once a queue holds its bound.
    platform::CriticalSectionLock hold(extNotifications_[module].lock);
    CLinkedList<ExtModuleNotification*>& queue = extNotifications_[module].list;
    while (queue.GetCount() >= kMaxQueuedNotifications) delete queue.RemoveHead();
    queue.AddTail(notification);
  }
  if (extNotificationEvents_[module]) extNotificationEvents_[module]->Set();
}

// ---- Connection state machine ------------------------------------------------------

void CP2PEngine::HandleConnectionEvent(int32_t event, SocketItem* item, std::span<const uint8_t> message) {
  const int32_t state = item->state.load();
  RL_TRACE(kChannel, "\nConnection: %X\n%s - %s", item->address, ConnStateName(state), ConnEventName(event));
  int32_t mainState = mainState_.load();
  // An engine that waited the orphan time in vain and announced itself again is named by
  // every settled engine that hears it. If it named another engine in the meantime (one
  // announcing itself at the same moment, as engines stranded together do), refusing
  // them all would strand both again: it takes being named as it did before naming.
  if (event == CN_EV_RECV_YOURE_ARB && mainState == STATE_PEER_VALIDATE_DETAILS && announcedAgain_.load()) {
    mainState = STATE_INITIATE_DISCOVERY;
  }
  int32_t lookUpIn = state;
  if (event == RECV_ARB_CONFER) {
    lookUpIn = StateForConferOffer(item, state);
    if (lookUpIn < 0) {
      RL_TRACE(kChannel, "Peer Services: conferring offered both ways with %X; this engine's offer stands",
               item->address);
      RL_TRACE(kChannel, "conn Final State %s\n", ConnStateName(item->state.load()));
      return;
    }
  }
  if (const ConnTransition* row = FindConnTransition(lookUpIn, event, mainState)) {
    if (row->to >= 0) item->state.store(row->to);
    RunConnAction(*row, item, message);
  } else {
    TraceUnhandled(state, event);
  }
  RL_TRACE(kChannel, "conn Final State %s\n", ConnStateName(item->state.load()));
}

// Two arbitrators that hear each other's re-announcement at the same moment (they were
// named at the same moment, so their pauses run in step) each offer the other
// conferring. Crossed, the offers help neither: on one connection each arrives where
// only the other's record is taken, and on two both may take the slave's part and wait
// for a master; either way both go on to collect alone, three pauses and a time-out
// more. So the lower address takes the other's offer as if it had made none (its own
// connection for it, if separate, is closed), and the higher one leaves the other's
// offer unanswered and waits on its own for the record: one master, one slave. Every
// command that crosses the wire is the protocol's; a peer that does not do this is left
// where it was before.
int32_t CP2PEngine::StateForConferOffer(SocketItem* item, int32_t state) {
  const bool lower = localAddress_.load() < item->address;
  if (state == CONN_ARB_CONFER_START) return lower ? CONN_INIT : -1;
  if (state != CONN_INIT) return state;
  SocketItem* offered = nullptr;  // this engine's own offer, still unanswered
  bool underWay = false;
  {
    platform::CriticalSectionLock hold(socketItems_.lock);
    socketItems_.list.ForEach([item, &offered, &underWay](SocketItem* candidate) {
      if (candidate == item || !IsLiveConferring(*candidate, item->address)) return;
      // An exchange with that arbitrator past an offer, either way round, has made one of
      // the two the master already: taking a second could make each master and slave.
      if (candidate->state.load() == CONN_ARB_CONFER_START) {
        offered = candidate;
      } else {
        underWay = true;
      }
    });
    if (underWay) return -1;
    if (offered != nullptr && lower) CloseItem(offered);
  }
  if (offered == nullptr || lower) return state;
  return -1;
}

bool CP2PEngine::HasConferringConnection(uint32_t address) {
  platform::CriticalSectionLock hold(socketItems_.lock);
  return socketItems_.list.FindIf(
             [address](SocketItem* candidate) { return IsLiveConferring(*candidate, address); }) != nullptr;
}

SocketItem*& CP2PEngine::ReplyItem() {
  thread_local SocketItem* item = nullptr;
  return item;
}

void CP2PEngine::RunConnAction(const ConnTransition& row, SocketItem* item, std::span<const uint8_t> message) {
  const uint32_t peer = item->address;
  // An answer belongs to the exchange it answers. With a second connection to the same
  // peer open (one left over from an earlier exchange), the first one found may be that
  // other, where the answer arrives in a state that does not take it.
  const ReplyOn reply(item);
  switch (row.action) {
    case ConnAction::kStateOnly:
      break;
    case ConnAction::kClose:
      CloseItem(item);
      break;
    case ConnAction::kSendReqDetails:
      SendReqDetails(peer);
      break;
    case ConnAction::kSendDetails:
      SendDetails(peer);
      break;
    case ConnAction::kConferRequested:
      PostMainEvent(RECVD_ARB_CONFER);
      SendDetails(peer);
      break;
    case ConnAction::kArbitratorContact:
      // Called by an arbitrator, this engine is collected: a naming that follows would
      // make it an arbitrator beside the one collecting it, alone with what that one
      // holds already, so an engine that announced itself again no longer takes one.
      announcedAgain_.store(false);
      PostMainEvent(CONNECTED_TO_ARBITRATOR);
      SendDetails(peer);
      break;
    case ConnAction::kNewListAndClose:
      PostMainEvent(RECVD_NEW_PEER_LIST);
      CloseItem(item);
      break;
    case ConnAction::kNewList:
      PostMainEvent(RECVD_NEW_PEER_LIST);
      break;
    case ConnAction::kAcceptArbitration: {
      {
        platform::CriticalSectionLock hold(arbitrationEntries_.lock);
        arbitrationEntries_.list.AddTail(new ArbitrationEntry{item->serial, peer, 0, 0});
      }
      arbitratorEvent_->Set();
      PostMainEvent(DISCOVER_RESPONSE_YOURE_ARB);
      SendReqDetails(peer);
      break;
    }
    case ConnAction::kRefuseArbitration:
      RL_TRACE(kChannel, "You're arb received, in %s but main state is %s", ConnStateName(item->state.load()),
               MainStateName(mainState_.load()));
      CloseItem(item);
      break;
    case ConnAction::kRefuseBeingArbitrated:
      RL_TRACE(kChannel, "You're arb reply but being arbitrated %s - %s", MainStateName(mainState_.load()),
               ConnStateName(item->state.load()));
      CloseItem(item);
      break;
    case ConnAction::kJudgeDetails:
      JudgeDetails(item, message);
      break;
    case ConnAction::kConferEntry: {
      PostMainEvent(ARB_DETAILS_IN_CONF);
      auto* entry = new ArbitrationEntry{item->serial, peer, 1, 0};
      if (requestListAtConfer_.load() != 0) {
        SendReqPeerList(peer);
        entry->listRequested = 1;
      }
      platform::CriticalSectionLock hold(conferEntries_.lock);
      conferEntries_.list.AddTail(entry);
      break;
    }
    case ConnAction::kFullListReceived:
      PostMainEvent(RECVD_FULL_PEER_LIST);
      arbitratorEvent_->Set();
      break;
    case ConnAction::kConfirmAndSendList:
      PostMainEvent(DETAILS_CONFIRMED);
      SendPeerList(peer);
      break;
    case ConnAction::kTakeArbitratorRecord:
      TakeArbitratorRecord(message);
      break;
    case ConnAction::kBeginReArbitration:
      if (mainState_.load() == STATE_MAIN_PEER && !peerLists_.ReArbitrating()) {
        peerLists_.BeginReArbitration();
        agreedCount_.store(0);
      }
      PostMainEvent(DETAILS_CONFIRMED);
      break;
    case ConnAction::kConfirmConferDetails:
      SendCommandTo(peer, P2P_CMD_DETAILS_OK);
      PostMainEvent(ARB_DETAILS_OUT_CONF);
      break;
    case ConnAction::kSendListToMaster: {
      // The master hands out what this engine has now; whatever it collects from here on
      // reaches the master's peers only if this engine passes it on later.
      uint32_t unset = 0;
      agreedCount_.compare_exchange_strong(unset, peerLists_.PeerCount());
      SendPeerList(peer);
      PostMainEvent(PEER_LIST_SENT_TO_ARB);
      break;
    }
    case ConnAction::kMasterListAndClose:
      PostMainEvent(PEER_LIST_COLLECTION_COMPLETE);
      CloseItem(item);
      break;
    case ConnAction::kLateReply:
      RL_TRACE(kChannel, "Late broadcast reply %s - %s", ConnStateName(item->state.load()),
               MainStateName(mainState_.load()));
      CloseItem(item);
      break;
  }
}

void CP2PEngine::JudgeDetails(SocketItem* item, std::span<const uint8_t> message) {
  DetailsRecord details = ReadDetails(message, true);
  switch (details.verdict) {
    case DetailsVerdict::kNoPayload:
      return;
    case DetailsVerdict::kShortHeader:
      RL_TRACE(kChannel, "CN_EV_RECV_DETAILS - received a packet with insufficient peer header length");
      break;
    case DetailsVerdict::kUnacceptable:
      RL_TRACE(kChannel, "CN_EV_RECV_DETAILS - received an unacceptable peer");
      break;
    case DetailsVerdict::kDummy:
      RL_TRACE(kChannel, "CN_EV_RECV_DETAILS - received a dummy peer in the network");
      break;
    case DetailsVerdict::kSizeMismatch:
    case DetailsVerdict::kAccepted:
      break;
  }
  const uint32_t peer = item->address;
  platform::CriticalSectionLock hold(arbitrationEntries_.lock);
  CLinkedList<ArbitrationEntry*>& list = arbitrationEntries_.list;
  ArbitrationEntry* entry = list.FindIf([peer](ArbitrationEntry* candidate) { return candidate->address == peer; });
  if (details.verdict != DetailsVerdict::kAccepted) {
    if (entry != nullptr) list.RemoveAndDelete(entry);
    SendCommandTo(peer, P2P_CMD_DETAILS_NOTOK);
    item->state.store(CONN_ARB_PEER_INVALID);
    return;
  }
  item->state.store(CONN_ARB_PEER_PLIST_REQUESTED);
  if (entry == nullptr) {
    entry = new ArbitrationEntry{item->serial, peer, 0, 0};
    list.AddTail(entry);
  }
  entry->settled = 1;
  arbitratorEvent_->Set();
  SendReqPeerList(peer);
  peerLists_.AddPeer(details.record, true);
  CloseItem(item);
}

void CP2PEngine::TakeArbitratorRecord(std::span<const uint8_t> message) {
  DetailsRecord details = ReadDetails(message, false);
  switch (details.verdict) {
    case DetailsVerdict::kShortHeader:
      RL_TRACE(kChannel, "CN_EV_RECV_DETAILS 1- received a packet with insufficient peer header length");
      return;
    case DetailsVerdict::kUnacceptable:
      RL_TRACE(kChannel, "CN_EV_RECV_DETAILS 1- received an unacceptable peer");
      return;
    case DetailsVerdict::kDummy:
      RL_TRACE(kChannel, "CN_EV_RECV_DETAILS 1- received a dummy peer in the network");
      return;
    case DetailsVerdict::kAccepted:
      peerLists_.AddPeer(details.record, true);
      return;
    default:
      return;
  }
}

}  // namespace peer_engine
