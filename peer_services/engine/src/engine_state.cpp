// The main state machine: pending events, the state thread and the arbitrator thread.

#include <algorithm>
#include <set>

#include "peer_engine/p2p_engine.h"
#include "peer_engine/timings.h"
#include "platform/time.h"
#include "platform/trace.h"

namespace peer_engine {

namespace {
constexpr auto kChannel = platform::TraceChannel::kQuorell;
}

void CP2PEngine::PostMainEvent(int32_t event) {
  if (event < 0 || event >= MAX_STATE_EVENTS) return;
  pendingEvents_[static_cast<std::size_t>(event)].store(1);
  if (stateChangeEvent_) stateChangeEvent_->Set();
}

uint32_t CP2PEngine::StateThread() {
  TagTraceLines();
  auto pending = [this](int32_t event) { return pendingEvents_[static_cast<std::size_t>(event)].load() != 0; };
  RL_TRACE(kChannel, "Wait time for relevant event at P2P startup: %dms\n",
           static_cast<int>(timings::kStartupWaitMs));
  const uint32_t waited = stateChangeEvent_->Wait(Scaled(timings::kStartupWaitMs));
  bool endNow = false;
  if (waited == platform::kWaitObject0 && pending(DISCOVER_FROM_PEER)) {
    SetMainState(STATE_PEER_VALIDATE_DETAILS);
    SendP2PYoureArb(firstHeardPeer_.load());
  } else {
    bool otherPending = false;
    for (int32_t event = 0; event < MAX_STATE_EVENTS; ++event) {
      if (event != SHUTTING_DOWN && pending(event)) otherPending = true;
    }
    if (waited == platform::kWaitTimeout || (waited == platform::kWaitObject0 && otherPending)) {
      if (SendP2PDiscover() && mainState_.load() == STATE_START) SetMainState(STATE_INITIATE_DISCOVERY);
    } else {
      endNow = true;
    }
  }
  RL_TRACE(kChannel, "Initial State %s\n", MainStateName(mainState_.load()));
  if (endNow) return 0;

  while (true) {
    // Events left pending (from the start-up, or posted while the last ones were being
    // handled) are handled before the next wait, so that none waits for a later post.
    bool any = true;
    while (any) {
      if (pending(SHUTTING_DOWN)) return 0;
      any = false;
      for (int32_t event = 0; event < MAX_STATE_EVENTS; ++event) {
        if (event == SHUTTING_DOWN) continue;
        // Cleared before it is handled: a post during the handling sets it again.
        if (pendingEvents_[static_cast<std::size_t>(event)].exchange(0) != 0) {
          HandleMainEvent(event);
          any = true;
        }
      }
    }
    if (namingRefused_.exchange(false)) AnnounceAgainAfterRefusal();
    if (arbitratorLost_.exchange(false)) AnnounceAgainAfterLosingArbitrator();
    if (mainState_.load() == STATE_MAIN_PEER) NameNewcomersHeardWhileArbitrated();
    if (mainState_.load() == STATE_MAIN_PEER && !peerLists_.ReArbitrating() && passOnPending_.exchange(false)) {
      PassOnGrownList();
      continue;
    }
    // Only a state change or the stop ends the wait; the stop posts SHUTTING_DOWN too,
    // but does not rely on it.
    platform::Event* wake[] = {stateChangeEvent_.get(), shutdownEvent_.get()};
    const uint32_t woken = platform::WaitForAny(wake, platform::kInfinite);
    if (woken != platform::kWaitObject0) return woken == platform::kWaitObject0 + 1 ? 0 : 1;
  }
}

// Only the state thread moves the main state, and only through here, so that every
// change is traced whatever caused it.
void CP2PEngine::SetMainState(int32_t state) {
  const int32_t was = mainState_.exchange(state);
  if (was != state) RL_TRACE(kChannel, "Main state %s -> %s", MainStateName(was), MainStateName(state));
}

void CP2PEngine::HandleMainEvent(int32_t event) {
  RL_TRACE(kChannel, "\nMain P2P state event\n%s - %s\n", MainStateName(mainState_.load()), MainEventName(event));
  if (const MainTransition* row = FindMainTransition(mainState_.load(), event)) {
    SetMainState(row->to);
    RunMainAction(row->action);
  }
  RL_TRACE(kChannel, "Final State %s\n", MainStateName(mainState_.load()));
}

void CP2PEngine::RunMainAction(MainAction action) {
  switch (action) {
    case MainAction::kNone:
      break;
    case MainAction::kSendYoureArbToFirstHeard:
      if (SendP2PYoureArb(firstHeardPeer_.load())) {
        RL_TRACE(kChannel, "Discovery response sent ok\n");
      } else {
        RL_TRACE(kChannel, "Discovery response failed\n");
      }
      break;
    case MainAction::kStartArbitratorThread:
      StartArbitratorThread();
      break;
    case MainAction::kSignalArbitrator:
      arbitratorEvent_->Set();
      break;
    case MainAction::kRediscover:
      RL_TRACE(kChannel, "P2P:No arbitrator answered, announcing this device again");
      // The engine first heard is the one that never answered; the next discovery
      // heard names its own sender.
      firstHeardPeer_.store(0);
      announcedAgain_.store(true);
      SendP2PDiscover();
      break;
  }
}

void CP2PEngine::AnnounceAgainAfterRefusal() {
  if (mainState_.load() != STATE_PEER_VALIDATE_DETAILS) return;
  {
    // Another naming may still be answered.
    platform::CriticalSectionLock hold(socketItems_.lock);
    const SocketItem* naming = socketItems_.list.FindIf([](SocketItem* item) {
      const int32_t state = item->state.load();
      return state == CONN_PEER_ARB_REQ_SENT || state == CONN_PEER_DETAIL_REQ_RECVD || state == CONN_PRE_SEND_DETAILS;
    });
    if (naming != nullptr) return;
  }
  // Engines refused together announce themselves together; a gap keeps them from doing
  // so in a tight loop (the orphan time stays the last resort).
  const uint64_t now = platform::TickCount64();
  if (lastAnnouncedAgainAt_ != 0 && now - lastAnnouncedAgainAt_ < Scaled(timings::kRefusedRetryGapMs)) return;
  lastAnnouncedAgainAt_ = now;
  RL_TRACE(kChannel, "P2P:Every engine named refused, announcing this device again");
  SetMainState(STATE_INITIATE_DISCOVERY);
  RunMainAction(MainAction::kRediscover);
}

void CP2PEngine::AnnounceAgainAfterLosingArbitrator() {
  // The list may have come in after the network thread looked.
  if (mainState_.load() != STATE_PEER_ARBITRATED) return;
  RL_TRACE(kChannel, "P2P:The arbitrator sent no list, announcing this device again");
  // What this engine holds besides itself came from the arbitration that was lost, the
  // arbitrator's own record among them; whoever collects it now gathers afresh.
  peerLists_.TrimPeerList();
  SetMainState(STATE_INITIATE_DISCOVERY);
  RunMainAction(MainAction::kRediscover);
}

void CP2PEngine::RememberNewcomer(uint32_t address) {
  {
    platform::CriticalSectionLock hold(newcomersLock_);
    std::vector<uint32_t>& heard = newcomersHeardWhileArbitrated_;
    if (std::find(heard.begin(), heard.end(), address) != heard.end()) return;
    if (heard.size() >= kMaxRememberedNewcomers) return;
    heard.push_back(address);
  }
  RL_TRACE(kChannel, "Peer Services: %X announced itself while this engine is arbitrated; named once settled", address);
  // The state thread may have settled since the state was read: it looks again.
  if (stateChangeEvent_) stateChangeEvent_->Set();
}

void CP2PEngine::NameNewcomersHeardWhileArbitrated() {
  std::vector<uint32_t> heard;
  {
    platform::CriticalSectionLock hold(newcomersLock_);
    heard.swap(newcomersHeardWhileArbitrated_);
  }
  for (uint32_t address : heard) {
    RL_TRACE(kChannel, "Peer Services: naming %X, heard while this engine was arbitrated", address);
    SendP2PYoureArb(address);
    firstHeardPeer_.store(address);
  }
}

void CP2PEngine::StartArbitratorThread() {
  bool expected = false;
  if (!arbitratorRunning_.compare_exchange_strong(expected, true)) return;
  arbitratorThread_ = platform::Thread::Create([this] { return ArbitratorThread(); });
  if (arbitratorThread_ == nullptr) arbitratorRunning_.store(false);
}

uint32_t CP2PEngine::ArbitratorThread() {
  TagTraceLines();
  ArbitratorCounters counters;
  while (true) {
    platform::Event* events[] = {arbitratorEvent_.get(), shutdownEvent_.get()};
    const uint32_t result = platform::WaitForAny(events, Scaled(timings::kArbitratorWaitMs));
    if (result == platform::kWaitTimeout) {
      ++counters.timeouts;
    } else if (result != platform::kWaitObject0) {
      return 0;  // shutdown or a failed wait
    }
    if (!ArbitratorWake(counters)) return 0;
    if (shutdownEvent_->Wait(0) == platform::kWaitObject0) return 0;
  }
}

bool CP2PEngine::ArbitratorWake(ArbitratorCounters& counters) {
  switch (mainState_.load()) {
    case STATE_ARBITRATOR_COLLECT_PEER_INFO:
      // The end of the collection is posted, and this thread woke again before the state
      // thread acted on it (records that came in meanwhile signal it): another pass
      // would sit out a settled pause for nothing while every peer waits for the list.
      // The post is repeated instead, which is harmless.
      if (counters.completionPosted) {
        PostMainEvent(PEER_LIST_COLLECTION_COMPLETE);
        break;
      }
      counters.completionPosted = CollectPass(0, counters) || CollectPass(1, counters);
      break;
    case STATE_ARBITRATOR_CONFER_WITH_SLAVE_ARBS:
      ConferWithSlaves();
      break;
    case STATE_ARBITRATOR_CONFER_WITH_MASTER_ARB: {
      // The master asks for this slave's list and sends back the agreed one. A master
      // that vanished, or whose list crossed its request on the way, leaves the slave
      // and all the peers it collected waiting for ever; after a while the slave hands
      // out what it has itself (it merged everything it heard of), as if complete.
      const uint64_t now = platform::TickCount64();
      if (counters.conferringSince == 0) {
        counters.conferringSince = now;
      } else if (now - counters.conferringSince >= Scaled(timings::kMasterListWaitMs)) {
        RL_TRACE(kChannel, "Peer Services: no list from the master arbitrator, dispatching this one's own");
        PostMainEvent(PEER_LIST_COLLECTION_COMPLETE);
      }
      break;
    }
    case STATE_ARBITRATOR_DISPATCH_PEER_INFO:
      DispatchPeerInfo();
      break;
    case STATE_MAIN_PEER: {
      // A you-are-arbitrator accepted while the last entries were going out made an
      // entry that the dispatch never saw; that peer waits for the list.
      std::set<uint32_t> reached;
      bool allReached = true;
      DispatchToEntries(&reached, &allReached);
      return false;
    }
    default:
      break;
  }
  return true;
}

bool CP2PEngine::CollectPass(uint32_t pass, ArbitratorCounters& counters) {
  bool settled = true;
  {
    platform::CriticalSectionLock hold(arbitrationEntries_.lock);
    CLinkedList<ArbitrationEntry*>& list = arbitrationEntries_.list;
    if (list.GetCount() == 0) {
      const bool complete = counters.emptyChecks >= collect_counts::kEmptyChecks;
      if (complete) PostMainEvent(PEER_LIST_COLLECTION_COMPLETE);
      ++counters.emptyChecks;
      return complete;
    }
    // Collect the entries first: FindConnection walks another list, and the walk here
    // must not depend on the list's own position surviving it.
    std::vector<ArbitrationEntry*> entries;
    list.ForEach([&entries](ArbitrationEntry* entry) { entries.push_back(entry); });
    settled = entries.front()->settled != 0;
    if (settled) {
      for (std::size_t i = 1; i < entries.size(); ++i) {
        if (entries[i]->settled != 0) continue;
        if (FindConnection(entries[i]->address, false) != nullptr) {
          settled = false;
        } else {
          entries[i]->settled = 1;  // gone: given up, and the visit ends here
        }
        break;
      }
    }
  }
  if (settled) {
    if (pass == 0) {
      // The pause ends early when the engine stops.
      if (shutdownEvent_->Wait(Scaled(timings::kSettledPauseMs)) == platform::kWaitObject0) return false;
    } else if (mainState_.load() != STATE_ARBITRATOR_COLLECT_PEER_INFO) {
      // The state thread moved on during the pause before this pass (this arbitrator
      // became another's slave, or its collection ended): announcing it as a collecting
      // arbitrator now would make others confer with one that hands out no agreed list.
      return false;
    } else if (counters.rebroadcasts >= collect_counts::kRebroadcasts) {
      PostMainEvent(PEER_LIST_COLLECTION_COMPLETE);
      return true;
    } else {
      ++counters.rebroadcasts;
      requestListAtConfer_.store(1);
      SendP2PDiscover();
    }
  } else {
    requestListAtConfer_.store(0);
    if (counters.timeouts >= collect_counts::kTimeouts) {
      PostMainEvent(PEER_LIST_COLLECTION_COMPLETE);
      return true;
    }
  }
  return false;
}

void CP2PEngine::ConferWithSlaves() {
  // No lock of the entries is held across a send: a send may connect (attempts, time-outs
  // and pauses, seconds in all), and the network thread takes the same lock for every
  // slave that confirms; held, it would stop reading every connection meanwhile, the
  // listener's queue would fill, and the engines dispatching to this one would stall in
  // turn. Only this thread removes confer entries, so the ones taken here stay valid.
  std::vector<ArbitrationEntry*> entries;
  {
    platform::CriticalSectionLock hold(conferEntries_.lock);
    conferEntries_.list.ForEach([&entries](ArbitrationEntry* entry) { entries.push_back(entry); });
  }
  if (entries.empty()) return;
  // Each slave's exchange has its own connection, and what goes to that slave goes on it:
  // another connection to the same engine (one left over from when one of the two
  // collected the other) may be closed at the far end already, or in a state that does
  // not take the list, and the slave would wait its whole time for it.
  auto exchangeOf = [this](const ArbitrationEntry* entry) {
    platform::CriticalSectionLock items(socketItems_.lock);
    return LiveItem(entry->connection);
  };
  bool complete = true;
  for (ArbitrationEntry* entry : entries) {
    const ReplyOn reply(exchangeOf(entry));
    if (entry->listRequested == 0) {
      if (SocketItem* item = FindConnection(entry->address, true)) {
        HandleConnectionEvent(SEND_REQ_PEER_LIST, item, {});
        if (SendCommandTo(entry->address, P2P_CMD_REQ_PEER_LIST)) entry->listRequested = 1;
      }
    }
    // A slave whose connection is gone has nothing more to give: it counts as done.
    int32_t state = CONN_ARB_CONFER_PLIST_RECVD;
    {
      platform::CriticalSectionLock items(socketItems_.lock);
      if (const SocketItem* item = LiveItem(entry->connection)) state = item->state.load();
    }
    if (state != CONN_ARB_CONFER_PLIST_RECVD && state != CONN_ARB_DISTRIB_FINAL_PLIST) complete = false;
  }
  if (!complete) return;
  {
    // Slaves that confirmed meanwhile stay for the next round.
    platform::CriticalSectionLock hold(conferEntries_.lock);
    for (ArbitrationEntry* entry : entries) conferEntries_.list.Remove(entry);
  }
  for (ArbitrationEntry* entry : entries) {
    const ReplyOn reply(exchangeOf(entry));
    const bool sent = SendPeerList(entry->address);
    {
      // The entry's connection may have closed and gone meanwhile; only a live one is touched.
      platform::CriticalSectionLock items(socketItems_.lock);
      if (SocketItem* item = LiveItem(entry->connection)) {
        if (sent) {
          HandleConnectionEvent(CN_EV_SEND_PEER_LIST, item, {});
        } else {
          CloseItem(item);
        }
      }
    }
    delete entry;
  }
  PostMainEvent(PEER_LIST_COLLECTION_COMPLETE);
}

void CP2PEngine::DispatchPeerInfo() {
  peerLists_.CopyToBackup();
  const uint32_t handedOut = peerLists_.PeerCount();
  uint32_t unset = 0;
  agreedCount_.compare_exchange_strong(unset, handedOut);
  std::set<uint32_t> reached;
  bool allReached = true;
  if (!DispatchToEntries(&reached, &allReached)) return;
  // Records that came in while the list was going out never reached the first peers.
  // Peers this arbitrator only learned of from others' lists (collected by another
  // arbitrator that ran at the same time, or too busy to name this one) were sent
  // nothing, and neither was a peer whose send failed: all of them may lack what this
  // arbitrator collected.
  bool passOn = !allReached || peerLists_.PeerCount() > agreedCount_.load();
  for (const auto& record : peerLists_.CopyPeers()) {
    if (reached.count(record->Details().Address) == 0) passOn = true;
  }
  if (passOn) passOnPending_.store(true);
  PostMainEvent(END_OF_ARBITRATION);
}

bool CP2PEngine::DispatchToEntries(std::set<uint32_t>* reached, bool* allReached) {
  while (true) {
    // A slave whose conferring was accepted after this master's conferring was complete
    // is still owed the agreed list; without it, it would wait out its whole time for a
    // master's list, and so would every peer it collected.
    bool slavesWaiting = false;
    {
      platform::CriticalSectionLock hold(conferEntries_.lock);
      slavesWaiting = conferEntries_.list.GetCount() != 0;
    }
    if (slavesWaiting) ConferWithSlaves();
    ArbitrationEntry* entry = nullptr;
    {
      // Taken off under the lock, sent to without it (see ConferWithSlaves).
      platform::CriticalSectionLock hold(arbitrationEntries_.lock);
      if (arbitrationEntries_.list.GetCount() == 0) return true;
      entry = arbitrationEntries_.list.RemoveHead();
    }
    if (SendPeerList(entry->address)) {
      reached->insert(entry->address);
    } else {
      *allReached = false;
    }
    SendCommandTo(entry->address, P2P_CMD_ARB_END);
    delete entry;
    if (shutdownEvent_->Wait(Scaled(timings::kDispatchPauseMs)) == platform::kWaitObject0) return false;
  }
}

void CP2PEngine::PassOnGrownList() {
  agreedCount_.store(peerLists_.PeerCount());
  std::vector<uint32_t> addresses;
  for (const auto& record : peerLists_.CopyPeers()) addresses.push_back(record->Details().Address);
  RL_TRACE(kChannel, "Peer Services: the agreed list grew, passing it on to %d peers",
           static_cast<int>(addresses.size()));
  for (uint32_t address : addresses) {
    if (shutdownEvent_->Wait(0) == platform::kWaitObject0) return;
    if (!SendPeerList(address)) {
      // The connection found may be one whose far end has gone, its close not seen here
      // yet (a peer that closed it a moment ago): it is closed, and a fresh one tried once.
      {
        platform::CriticalSectionLock hold(socketItems_.lock);
        if (SocketItem* item = FindConnection(address, false)) CloseItem(item);
      }
      if (!SendPeerList(address)) continue;
    }
    // The receiver keeps a settled engine's connection open; this side ends it.
    platform::CriticalSectionLock hold(socketItems_.lock);
    if (SocketItem* item = FindConnection(address, false)) CloseItem(item);
  }
}

}  // namespace peer_engine
