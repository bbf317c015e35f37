// Engine lifecycle: the instance, StartEngine and StopEngine, the network thread and
// its wait set.

#include "peer_engine/p2p_engine.h"

#include <algorithm>
#include <cstdio>

#include "peer_engine/timings.h"
#include "peer_records/nx5_peer.h"
#include "platform/errors.h"
#include "platform/socket.h"
#include "platform/time.h"
#include "platform/trace.h"

namespace peer_engine {

namespace {

constexpr auto kChannel = platform::TraceChannel::kQuorell;
// The host name as the system's query gives it, into a buffer of this size with its 0.
constexpr std::size_t kHostNameBytes = 32;
// The title of the engine's message boxes: the library's name.
constexpr const char* kAlertCaption = "Quorell";
constexpr const char* kInstanceMutexName = "P2P-6B0E3D95-A1F4-4c27-9D58-3E7A0C2B1F64";

// Set by GetInstance alone. StopEngine clears it by compare and exchange, so stopping an engine
// made by Create leaves a different registered one in place.
std::atomic<CP2PEngine*> instance{nullptr};
std::atomic<uint32_t> abandonedEngines{0};
// The engine whose network thread this is; null on every other thread.
thread_local const CP2PEngine* networkThreadOf = nullptr;

// The host's factory may decline by giving null; the default record is then used. Only the default
// is refreshed here, and ChooseOwnAddress refreshes either kind once the address is known.
std::unique_ptr<peer_records::CKoPeer> MakeOwnRecord(const EngineOptions& options) {
  if (options.makeOwnRecord) {
    if (auto record = options.makeOwnRecord()) return record;
  }
  auto record = std::make_unique<peer_records::CNx5Peer>(peer_records::kLocalKindCode);
  record->Refresh();
  return record;
}

// The product's sockets; set by the transport binding that is linked in.
std::shared_ptr<PeerTransport> DefaultTransport();

}  // namespace

std::shared_ptr<PeerTransport> MakeDefaultTransport();  // transport_binding.cpp

namespace {
std::shared_ptr<PeerTransport> DefaultTransport() { return MakeDefaultTransport(); }
}  // namespace

// The other initialisers read options_, not the parameter it was moved from, and peerLists_ keeps
// a pointer to the own record. Members are initialised in the order of their declaration, so
// options_ must stay declared before the rest and ownRecord_ before peerLists_.
CP2PEngine::CP2PEngine(EngineOptions options)
    : options_(std::move(options)),
      transport_(options_.transport ? options_.transport : DefaultTransport()),
      ownRecord_(MakeOwnRecord(options_)),
      peerLists_(ownRecord_.get(), ownRecordLock_),
      connectJobs_(kMaxQueuedConnectJobs, Scaled(timings::kAnswerIntervalMs)) {
  if (!options_.hostAddresses) options_.hostAddresses = platform::net::HostAddresses;
  if (!options_.hostName) options_.hostName = platform::net::HostName;
  for (auto& flag : pendingEvents_) flag.store(0);
}

CP2PEngine::~CP2PEngine() {
  // StopEngine emptied everything already when it ran; this covers an engine that
  // was never started.
  {
    platform::CriticalSectionLock hold(socketItems_.lock);
    while (socketItems_.list.GetCount() != 0) delete socketItems_.list.RemoveHead();
  }
  for (auto& queue : extNotifications_) {
    platform::CriticalSectionLock hold(queue.lock);
    queue.list.DeleteAll();
  }
  {
    platform::CriticalSectionLock hold(arbitrationEntries_.lock);
    arbitrationEntries_.list.DeleteAll();
  }
  {
    platform::CriticalSectionLock hold(conferEntries_.lock);
    conferEntries_.list.DeleteAll();
  }
}

std::string CP2PEngine::ObjectName(const std::string& name) const { return name + options_.objectNameSuffix; }

void CP2PEngine::ReportAlert(const char* text, platform::AlertIcon icon) {
  RL_TRACE(kChannel, "%s", text);
  platform::ShowAlert(kAlertCaption, text, icon);
}

CP2PEngine* CP2PEngine::GetInstance() { return GetInstance(EngineOptions{}); }

// The options count only for the call that creates the engine; later calls get the existing one
// whatever they pass. Can return null when the mutex is not obtained in time and no engine exists
// yet.
CP2PEngine* CP2PEngine::GetInstance(const EngineOptions& options) {
  if (CP2PEngine* existing = instance.load()) return existing;
  platform::MutexHandle guard = platform::Mutex::Create(false, "P2PEngine" + options.objectNameSuffix);
  if (guard == nullptr || guard->Wait(timings::kInstanceMutexWaitMs) != platform::kWaitObject0) {
    ReportAlert("P2PEngine WaitForSingleObject Error", platform::AlertIcon::kNone);
    return instance.load();
  }
  // Looked at again under the mutex: of two threads that both saw null above, the second finds the
  // first one's engine here and makes none.
  if (instance.load() == nullptr) instance.store(new CP2PEngine(options));
  if (!guard->Release()) {
    ReportAlert("P2PEngine not started Error", platform::AlertIcon::kNone);
  }
  return instance.load();
}

// Not entered in instance, so GetInstance does not find it. StopEngine still deletes it.
CP2PEngine* CP2PEngine::Create(const EngineOptions& options) { return new CP2PEngine(options); }

// Runs the opening steps in order, each only if the one before succeeded, and returns the code of
// the step that failed. Events, wait set and threads come only after all the steps that can fail,
// so a failed start has no thread to end.
int CP2PEngine::StartEngine(uint16_t tcpPort, uint16_t udpPort, uint32_t requestedAddress) {
  tcpPort_ = tcpPort;
  udpPort_ = udpPort;
  requestedAddress_.store(requestedAddress);
  RL_TRACE(kChannel, "Peer Services: Initialising using port numbers %u and %u", tcpPort, udpPort);

  int guardError = 0;
  instanceMutex_ = platform::InstanceGuard::Create(ObjectName(kInstanceMutexName), &guardError);
  // Nothing is open yet, so there is nothing to undo.
  if (instanceMutex_ == nullptr) return kAnotherEngine;

  int result = StartSocketLayer();
  if (result == kStarted) {
    TakeHostName();
    result = ChooseOwnAddress();
  }
  if (result == kStarted) result = OpenBroadcastPort();
  if (result == kStarted) result = OpenListener();
  if (result != kStarted) {
    UndoFailedStart(result);
    return result;
  }
  CreateEventsAndWaitSet();
  StartThreads();
  CreateNotificationEvents();
  return kStarted;
}

int CP2PEngine::StartSocketLayer() {
  if (transport_ == nullptr || transport_->StartSockets() != 0) return kSocketsFailed;
  socketsStarted_ = true;
  return kStarted;
}

// A failed query does not stop the start: the record just keeps the name it had.
void CP2PEngine::TakeHostName() {
  std::string hostName;
  platform::CriticalSectionLock hold(ownRecordLock_);
  ownRecord_->Details().StatusByte = 0;
  if (options_.hostName(&hostName) == 0) {
    // A 40-character name is cut to 31, which with its 0 fills the 32 bytes; a name of 31 is kept
    // whole.
    if (hostName.size() >= kHostNameBytes) hostName.resize(kHostNameBytes - 1);
    ownRecord_->SetHostName(hostName);
  }
}

int CP2PEngine::ChooseOwnAddress() {
  // The machine's addresses: its interface addresses, the name service's answer only
  // when there are none. A requested address that is none of them is forgotten.
  std::vector<uint32_t> addresses;
  if (options_.hostAddresses(&addresses) != 0) return kHostNameFailed;
  uint32_t chosen = 0;
  bool found = false;
  // With addresses A and B: a request of 0 takes A, a request for B takes B, and a request for C
  // matches neither, so the block below clears it and takes A.
  for (uint32_t address : addresses) {
    if (requestedAddress_.load() == 0 || address == requestedAddress_.load()) {
      chosen = address;
      found = true;
      break;
    }
  }
  if (!found && !addresses.empty()) {
    requestedAddress_.store(0);
    chosen = addresses.front();
    found = true;
  }
  // Only an empty address list gets here without a choice.
  if (!found) return kNoAddress;
  // The address is kept twice: the atomic copy is read without a lock by the sockets and the trace
  // tag, the record's under ownRecordLock_. Both must change together.
  localAddress_.store(chosen);
  platform::CriticalSectionLock hold(ownRecordLock_);
  ownRecord_->Details().Address = chosen;
  ownRecord_->Refresh();
  return kStarted;
}

int CP2PEngine::OpenBroadcastPort() {
  broadcastSocket_ = transport_->CreateBroadcastPort();
  if (broadcastSocket_ == nullptr || !broadcastSocket_->Open(udpPort_, localAddress_.load())) return kBroadcastFailed;
  return kStarted;
}

int CP2PEngine::OpenListener() {
  // Made before the listener, which signals it on failure, and kept for its successors:
  // RecreateListener hands the same event to each new listener, so the server-failed slot never
  // has to change.
  serverFailEvent_ = platform::Event::Create(platform::ResetMode::kAuto, false, ObjectName("TCPServFail"));
  listener_ = transport_->CreateListener();
  if (listener_ == nullptr || !listener_->Listen(tcpPort_, serverFailEvent_)) return kListenerFailed;
  return kStarted;
}

void CP2PEngine::UndoFailedStart(int failure) {
  // What the failed step and the steps before it opened, the last opened first.
  switch (failure) {
    case kListenerFailed:
      if (listener_) listener_->CloseAndNotify();
      [[fallthrough]];
    case kBroadcastFailed:
      if (broadcastSocket_) broadcastSocket_->Close();
      break;
    default:
      break;
  }
  // Given up after any failed step; if it were kept, the next StartEngine could find the name
  // taken and return kAnotherEngine.
  instanceMutex_.reset();
}

void CP2PEngine::CreateEventsAndWaitSet() {
  // Manual reset, because the network, state, arbitrator and connect threads all wait on it: an
  // auto-reset event would let one of them go and leave the others waiting.
  shutdownEvent_ = platform::Event::Create(platform::ResetMode::kManual, false, ObjectName("P2PShutdown"));
  connCloseEvent_ = platform::Event::Create(platform::ResetMode::kAuto, false, ObjectName("TCPConnClose"));
  newConnEvent_ = platform::Event::Create(platform::ResetMode::kAuto, false, ObjectName("NewTcpConn"));
  stateChangeEvent_ =
      platform::Event::Create(platform::ResetMode::kAuto, false, ObjectName("P2PStateChangeEvent"));
  arbitratorEvent_ = platform::Event::Create(platform::ResetMode::kAuto, false, ObjectName("P2PArbitratorEvent"));
  connectJobEvent_ = platform::Event::Create(platform::ResetMode::kAuto, false);
  // A slot's index is what NetworkThread switches on, so each event must sit at its own constant.
  // Connections follow from kFixedSlots on.
  platform::CriticalSectionLock hold(waitSetLock_);
  inlineWaitSet_[kSlotBroadcastData] = broadcastSocket_->DataEvent();
  inlineWaitSet_[kSlotBroadcastFailed] = broadcastSocket_->FailEvent();
  inlineWaitSet_[kSlotAccept] = listener_->AcceptEvent();
  inlineWaitSet_[kSlotListenerClosed] = listener_->CloseEvent();
  inlineWaitSet_[kSlotShutdown] = shutdownEvent_.get();
  inlineWaitSet_[kSlotConnectionClosed] = connCloseEvent_.get();
  inlineWaitSet_[kSlotServerFailed] = serverFailEvent_.get();
  inlineWaitSet_[kSlotNewConnection] = newConnEvent_.get();
  waitSetCount_ = kFixedSlots;
}

// Needs the events and the wait set in place, as the threads use them at once. A connect worker
// that cannot be created is left out and the others share the queue. The reader and acceptor start
// last, when the network thread that handles their signals has been created.
void CP2PEngine::StartThreads() {
  networkThread_ = platform::Thread::Create([this] { return NetworkThread(); });
  stateThread_ = platform::Thread::Create([this] { return StateThread(); });
  for (uint32_t i = 0; i < kConnectWorkers; ++i) {
    if (auto worker = platform::Thread::Create([this] { return ConnectWorker(); })) {
      connectWorkers_.push_back(std::move(worker));
    }
  }
  broadcastSocket_->StartReader();
  listener_->StartAcceptor();
}

void CP2PEngine::CreateNotificationEvents() {
  for (uint32_t i = 0; i < kExtModuleCount; ++i) {
    extNotificationEvents_[i] = platform::Event::Create(
        platform::ResetMode::kAuto, false, ObjectName("P2PExtModule" + std::to_string(i) + "-notification"));
  }
}

// Waits for the shorter of the time left and the limit: with 300 ms left and a limit of 1000 it
// waits 300, and past the deadline it only looks. A null thread counts as ended. On a time-out the
// thread object is kept, so the caller can tell that it may still run.
bool CP2PEngine::WaitToEnd(std::unique_ptr<platform::Thread>& thread, uint64_t deadline, uint32_t limitMs) {
  if (thread == nullptr) return true;
  const uint64_t now = platform::TickCount64();
  const uint64_t left = deadline > now ? deadline - now : 0;
  if (thread->Wait(static_cast<uint32_t>(std::min<uint64_t>(left, limitMs))) != platform::kWaitObject0) return false;
  thread.reset();
  return true;
}

// Deletes the engine unless it has to abandon it, and returns 1 either way, so the caller must
// drop its pointer after the call. It must not be called from one of the engine's own threads,
// which would wait for itself until the bound runs out.
int CP2PEngine::StopEngine() {
  // Every thread of the engine ends within the one bound, whatever the network does: the
  // threads' waits end on the shutdown event, their loops look at stopping_, each
  // connection attempt has its time-out, and closing the connections ends any send that
  // waits for a peer that does not read.
  const uint64_t deadline = platform::TickCount64() + Scaled(timings::kStopBoundMs);
  stopping_.store(true);
  if (shutdownEvent_) shutdownEvent_->Set();
  {
    // The streams are closed but the items stay on the list: the threads still running may hold
    // pointers to them. They are deleted further down, once every thread has ended.
    platform::CriticalSectionLock hold(socketItems_.lock);
    socketItems_.list.ForEach([](SocketItem* item) {
      if (item->peerSocket) item->peerSocket->CloseAndNotify();
    });
  }
  bool ended = WaitToEnd(networkThread_, deadline, platform::kInfinite);
  PostMainEvent(SHUTTING_DOWN);
  // The wait stands before "&& ended" so that it happens even when an earlier thread failed to
  // end; the other way round it would be skipped.
  ended = WaitToEnd(stateThread_, deadline, timings::kStateThreadStopMs) && ended;
  // Comes after the state thread, since that is the one that starts the arbitrator thread: looked
  // at earlier, the pointer could be null and the thread start afterwards.
  ended = WaitToEnd(arbitratorThread_, deadline, platform::kInfinite) && ended;
  for (auto& worker : connectWorkers_) ended = WaitToEnd(worker, deadline, platform::kInfinite) && ended;
  if (!ended) {
    // A thread that still runs may still use the engine: it is left in memory rather than
    // destroyed under it. The host is told the engine stopped, and the next engine finds
    // the single-instance name taken until this process ends.
    RL_TRACE(kChannel, "Peer Services: a thread did not end within %u ms; the engine is abandoned",
             static_cast<unsigned>(Scaled(timings::kStopBoundMs)));
    ++abandonedEngines;
    CP2PEngine* self = this;
    instance.compare_exchange_strong(self, nullptr);
    return 1;
  }
  // Jobs that no worker took are dropped without being run.
  connectJobs_.Clear();
  if (listener_) listener_->CloseAndNotify();
  if (broadcastSocket_) broadcastSocket_->Close();

  {
    platform::CriticalSectionLock hold(socketItems_.lock);
    while (socketItems_.list.GetCount() != 0) {
      SocketItem* item = socketItems_.list.RemoveHead();
      if (item->peerSocket) item->peerSocket->CloseAndNotify();
      delete item;
    }
  }
  partialPackets_.Clear();
  {
    platform::CriticalSectionLock hold(conferEntries_.lock);
    conferEntries_.list.DeleteAll();
  }
  peerLists_.TrimPeerList();
  peerLists_.TrimBackupList();
  {
    platform::CriticalSectionLock hold(arbitrationEntries_.lock);
    arbitrationEntries_.list.DeleteAll();
  }
  for (auto& queue : extNotifications_) {
    platform::CriticalSectionLock hold(queue.lock);
    queue.list.DeleteAll();
  }
  listener_.reset();
  broadcastSocket_.reset();
  // Only after the listener and the broadcast port are gone, and only if StartSockets succeeded,
  // so that the two calls pair up.
  if (socketsStarted_) transport_->StopSockets();
  instanceMutex_.reset();

  // Leaves instance alone when another engine is registered there. Once the engine is deleted no
  // member may be touched, so the return value is a constant.
  CP2PEngine* self = this;
  instance.compare_exchange_strong(self, nullptr);
  delete this;
  return 1;
}

uint32_t CP2PEngine::AbandonedEngines() { return abandonedEngines.load(); }

bool CP2PEngine::GetHeardPeers(HeardPeerNode** list, uint32_t* count) {
  return peerLists_.GetHeardPeers(list, count);
}

uint32_t CP2PEngine::OwnAddress() {
  platform::CriticalSectionLock hold(ownRecordLock_);
  return ownRecord_->Details().Address;
}

// ---- Network thread ----------------------------------------------------------------

void CP2PEngine::TagTraceLines() {
  platform::SetThreadTraceTag(platform::net::FormatAddress(localAddress_.load()).c_str());
}

bool CP2PEngine::OnNetworkThread() const { return networkThreadOf == this; }

// One wait covers broadcasts, accepts, failures, shutdown and every registered connection, and
// each signal is handled on this thread before the next wait. A handler that blocks therefore
// holds up all reading, which is why DeferUnconnectedSend moves connecting sends to the workers.
// Returns 0 on shutdown and 1 when the wait itself fails.
uint32_t CP2PEngine::NetworkThread() {
  TagTraceLines();
  networkThreadOf = this;
  std::vector<platform::Event*> waiting;
  // The orphan time runs from the last signal of any slot; the wait also ends early
  // when an accepted connection's time to say something runs out.
  uint64_t lastSignal = platform::TickCount64();
  while (true) {
    {
      // Copied so that the lock is not held through the wait: AddWaitHandle may replace the vector
      // meanwhile, and its change counts from the next round.
      platform::CriticalSectionLock hold(waitSetLock_);
      platform::Event* const* set = usingHeapWaitSet_ ? heapWaitSet_.data() : inlineWaitSet_.data();
      waiting.assign(set, set + waitSetCount_);
    }
    const uint64_t now = platform::TickCount64();
    const uint64_t orphanAt = lastSignal + Scaled(timings::kOrphanSilenceMs);
    // If the scaled orphan time were 60000 and the last signal came at 10000, a round at 25000
    // would wait at most 45000. Once the time has passed the difference would wrap, hence the 0.
    const uint32_t untilOrphan = orphanAt > now ? static_cast<uint32_t>(orphanAt - now) : 0;
    const uint32_t result = platform::WaitForAny(waiting, std::min(untilOrphan, CloseSilentConnections(now)));
    if (result == platform::kWaitTimeout) {
      // The wait ended early for a silent connection: the next round closes it, and lastSignal
      // stays so that the orphan time keeps running.
      if (platform::TickCount64() < orphanAt) continue;
      lastSignal = platform::TickCount64();
      if (mainState_.load() < STATE_MAIN_PEER) {
        RL_TRACE(kChannel, "P2P:No activity for %d seconds, assuming this device is an orphan",
                 static_cast<int>(timings::kOrphanSilenceSeconds));
        // An engine that was promised a list announces itself again; any other state below
        // STATE_MAIN_PEER ends its arbitration with what it has. Both go through the state thread,
        // the only one that moves the main state. The flag is stored before the event is set, so
        // the woken thread finds it.
        if (mainState_.load() == STATE_PEER_ARBITRATED) {
          arbitratorLost_.store(true);
          stateChangeEvent_->Set();
        } else {
          PostMainEvent(END_OF_ARBITRATION);
        }
      }
      continue;
    }
    lastSignal = platform::TickCount64();
    // Besides a failed wait this catches any result that is not an index into the copied set,
    // before the switch uses it as a slot.
    if (result == platform::kWaitFailed || result >= waiting.size()) {
      char text[80];
      std::snprintf(text, sizeof text, "P2P:Wait for multiple objects failed - err: %d",
                    platform::kErrorInvalidParameter);
      ReportAlert(text, platform::AlertIcon::kExclamation);
      return 1;
    }
    switch (result) {
      case kSlotBroadcastData:
        RL_TRACE(kChannel, "Received Broadcast Packet");
        ProcessBroadcastPackets();
        break;
      case kSlotBroadcastFailed:
        ReopenBroadcastSocket();
        break;
      case kSlotAccept:
        AcceptConnection();
        break;
      case kSlotListenerClosed:
        // Nothing to do for this slot; the signal only restarts the orphan time above.
        break;
      case kSlotShutdown:
        return 0;
      case kSlotConnectionClosed:
        HandleDisconnects();
        break;
      case kSlotServerFailed:
        RecreateListener();
        break;
      case kSlotNewConnection:
        RegisterNewConnections();
        break;
      default:
        // Every index from kFixedSlots up belongs to a connection.
        ReceiveData(result);
        break;
    }
  }
}

// ---- Connect workers ---------------------------------------------------------------

bool CP2PEngine::QueueAnswer(uint32_t address, std::function<void()> answer) {
  if (!connectJobs_.OfferAnswer(address, std::move(answer), platform::TickCount64())) {
    RL_TRACE(kChannel, "Peer Services: answer to %X dropped (one is pending, too recent, or the queue is full)",
             address);
    return false;
  }
  // The event is null until StartEngine has created it; the job is queued all the same.
  if (connectJobEvent_) connectJobEvent_->Set();
  return true;
}

// True means the caller must not send, because the job was queued or, with a full queue, dropped.
// False means it should send now: either a connection exists already, or this is not the network
// thread and may block while connecting.
bool CP2PEngine::DeferUnconnectedSend(uint32_t address, std::function<void()> send) {
  if (!OnNetworkThread() || FindConnection(address, false) != nullptr) return false;
  if (connectJobs_.OfferSend(address, std::move(send))) {
    connectJobEvent_->Set();
  } else {
    RL_TRACE(kChannel, "Peer Services: send to %X dropped, the connect queue is full", address);
  }
  return true;
}

// The queue is tried before each wait. Several signals to an auto-reset event can merge into one,
// so a worker that waited after every job could sleep while jobs were still queued.
uint32_t CP2PEngine::ConnectWorker() {
  TagTraceLines();
  platform::Event* wake[] = {connectJobEvent_.get(), shutdownEvent_.get()};
  while (true) {
    ConnectJob job;
    if (!connectJobs_.Take(&job)) {
      if (platform::WaitForAny(wake, platform::kInfinite) != platform::kWaitObject0) return 0;
      continue;
    }
    // One signal wakes one worker: the next job, if any, wakes another.
    if (connectJobs_.Queued() != 0) connectJobEvent_->Set();
    // A job taken while the engine stops is not run, but is still reported as finished, so that
    // each Take has its Finished.
    if (!stopping_.load() && job.run) job.run();
    connectJobs_.Finished(job);
    if (stopping_.load()) return 0;
  }
}

// False means the set is full and nothing changed. The eight fixed slots leave room for 56
// connections out of 64.
bool CP2PEngine::AddWaitHandle(platform::Event* event) {
  platform::CriticalSectionLock hold(waitSetLock_);
  // One wait takes at most 64 objects: a connection beyond that waits for registration.
  if (waitSetCount_ >= platform::kMaximumWaitObjects) return false;
  std::vector<platform::Event*> grown;
  // The first connection copies the fixed slots out of the inline array; later ones extend the
  // heap copy. From then on the heap copy is the one waited on.
  platform::Event* const* set = usingHeapWaitSet_ ? heapWaitSet_.data() : inlineWaitSet_.data();
  grown.assign(set, set + waitSetCount_);
  grown.push_back(event);
  heapWaitSet_ = std::move(grown);
  usingHeapWaitSet_ = true;
  ++waitSetCount_;
  return true;
}

void CP2PEngine::RemoveWaitHandle(platform::Event* event) {
  platform::CriticalSectionLock hold(waitSetLock_);
  // Without the heap set there are no connection slots to remove.
  if (!usingHeapWaitSet_) return;
  // Starts behind the fixed slots, so an engine event passed by mistake is not removed. Erasing
  // moves the later connections down one slot, so a slot number does not identify a connection for
  // long.
  for (uint32_t slot = kFixedSlots; slot < waitSetCount_; ++slot) {
    if (heapWaitSet_[slot] != event) continue;
    heapWaitSet_.erase(heapWaitSet_.begin() + slot);
    --waitSetCount_;
    // The last connection is gone: back to the inline array, whose fixed slots are still right
    // because the reopen and recreate methods below update both arrays.
    if (waitSetCount_ == kFixedSlots) {
      heapWaitSet_.clear();
      usingHeapWaitSet_ = false;
    }
    return;
  }
}

// The slots are emptied before the port closes, so that no snapshot taken meanwhile holds events
// of the closed port. The new events go into both arrays, since either may be the one in use, and
// the reader starts only when they are in place.
void CP2PEngine::ReopenBroadcastSocket() {
  {
    platform::CriticalSectionLock hold(waitSetLock_);
    inlineWaitSet_[kSlotBroadcastData] = inlineWaitSet_[kSlotBroadcastFailed] = nullptr;
    if (usingHeapWaitSet_) heapWaitSet_[kSlotBroadcastData] = heapWaitSet_[kSlotBroadcastFailed] = nullptr;
  }
  broadcastSocket_->Close();
  if (!broadcastSocket_->Open(udpPort_, localAddress_.load())) return;  // the next wait fails
  platform::CriticalSectionLock hold(waitSetLock_);
  inlineWaitSet_[kSlotBroadcastData] = broadcastSocket_->DataEvent();
  inlineWaitSet_[kSlotBroadcastFailed] = broadcastSocket_->FailEvent();
  if (usingHeapWaitSet_) {
    heapWaitSet_[kSlotBroadcastData] = inlineWaitSet_[kSlotBroadcastData];
    heapWaitSet_[kSlotBroadcastFailed] = inlineWaitSet_[kSlotBroadcastFailed];
  }
  broadcastSocket_->StartReader();
}

void CP2PEngine::RecreateListener() {
  // The listener names its events by port, so the new one signals the same event
  // objects and the accept and listener-closed slots stay as they are.
  auto fresh = transport_->CreateListener();
  // The new listener must be listening before the old one is closed; if it fails, the old one and
  // its slots stay as they were.
  if (fresh == nullptr || !fresh->Listen(tcpPort_, serverFailEvent_)) return;
  if (listener_) listener_->CloseAndNotify();
  listener_ = std::move(fresh);
  platform::CriticalSectionLock hold(waitSetLock_);
  inlineWaitSet_[kSlotAccept] = listener_->AcceptEvent();
  inlineWaitSet_[kSlotListenerClosed] = listener_->CloseEvent();
  if (usingHeapWaitSet_) {
    heapWaitSet_[kSlotAccept] = inlineWaitSet_[kSlotAccept];
    heapWaitSet_[kSlotListenerClosed] = inlineWaitSet_[kSlotListenerClosed];
  }
  listener_->StartAcceptor();
}

uint32_t CP2PEngine::WaitSetCount() {
  platform::CriticalSectionLock hold(waitSetLock_);
  return waitSetCount_;
}

// The pointers are copied, not the events: they stay the property of the engine and its
// connections.
std::vector<platform::Event*> CP2PEngine::WaitSetSnapshot() {
  platform::CriticalSectionLock hold(waitSetLock_);
  platform::Event* const* set = usingHeapWaitSet_ ? heapWaitSet_.data() : inlineWaitSet_.data();
  std::vector<platform::Event*> copy;
  for (uint32_t i = 0; i < waitSetCount_; ++i) copy.push_back(set[i]);
  return copy;
}

uint32_t CP2PEngine::SocketItemCount() {
  platform::CriticalSectionLock hold(socketItems_.lock);
  return socketItems_.list.GetCount();
}

// Gives 0 while there is no port, as before StartEngine.
uint64_t CP2PEngine::DroppedBroadcasts() { return broadcastSocket_ ? broadcastSocket_->DroppedDatagrams() : 0; }

uint32_t CP2PEngine::ExtNotificationCount(uint32_t module) {
  // Checked first because module indexes the array of queues directly.
  if (module >= kExtModuleCount) return 0;
  platform::CriticalSectionLock hold(extNotifications_[module].lock);
  return extNotifications_[module].list.GetCount();
}

}  // namespace peer_engine
