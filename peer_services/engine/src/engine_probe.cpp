/*
 * Builds an engine without starting it, so none of its threads run, and lets a caller drive its
 * steps one at a time on the calling thread. The constructor makes by hand the events and own
 * record that StartEngine would otherwise set up, with the shutdown event already set. A caller
 * then sets the main state, adds connections and arbitration entries, feeds bytes in or runs an
 * arbitrator step, and reads back lists, flags and pending events. ProbeStream plays the far end
 * of a connection and reports what was sent and whether it was closed.
 */
#include "peer_engine/engine_probe.h"

namespace peer_engine {

namespace {
// StartSockets succeeds but every factory gives null. An engine started with it would therefore
// get past StartSocketLayer and fail in OpenBroadcastPort, and Connect always fails at once.
class NoTransport : public PeerTransport {
 public:
  std::unique_ptr<BroadcastPort> CreateBroadcastPort() override { return nullptr; }
  std::unique_ptr<StreamListener> CreateListener() override { return nullptr; }
  std::unique_ptr<PeerStream> Connect(uint32_t, uint16_t, platform::EventHandle, uint32_t) override {
    return nullptr;
  }
  int StartSockets() override { return 0; }
  void StopSockets() override {}
};
}  // namespace

// The flag belongs to the caller and must outlive the stream, since CloseAndNotify writes through
// it. It is cleared here, so a later true means this stream was closed.
ProbeStream::ProbeStream(uint32_t peer, SendHook onSend, bool* closed)
    : peer_(peer), onSend_(std::move(onSend)), closedFlag_(closed) {
  if (closedFlag_ != nullptr) *closedFlag_ = false;
}

// Reports the full size as sent, with no partial sends, until the stream is closed; after that it
// gives -1 and the hook sees nothing.
int ProbeStream::Send(std::span<const uint8_t> bytes) {
  if (closed_) return -1;
  if (onSend_) onSend_(bytes);
  return static_cast<int>(bytes.size());
}

void ProbeStream::CloseAndNotify() {
  closed_ = true;
  if (closedFlag_ != nullptr) *closedFlag_ = true;
}

// The callbacks copy the address and name, so the options can outlive the arguments. Their 0 is
// what ChooseOwnAddress and TakeHostName take for success.
EngineOptions EngineProbe::OfflineOptions(uint32_t ownAddress, const std::string& hostName) {
  EngineOptions options;
  options.transport = std::make_shared<NoTransport>();
  options.hostAddresses = [ownAddress](std::vector<uint32_t>* addresses) {
    *addresses = {ownAddress};
    return 0;
  };
  options.hostName = [hostName](std::string* name) {
    *name = hostName;
    return 0;
  };
  return options;
}

// No connectJobEvent_ is made: QueueAnswer tests for it, and DeferUnconnectedSend returns before
// using it on any thread but the network thread.
EngineProbe::EngineProbe(const EngineOptions& options, uint32_t ownAddress) : engine_(CP2PEngine::Create(options)) {
  CP2PEngine& e = *engine_;
  // Set from the start: ConnectToPeer stops retrying as soon as it sees a stopping engine.
  e.shutdownEvent_ = platform::Event::Create(platform::ResetMode::kManual, true);
  e.connCloseEvent_ = platform::Event::Create(platform::ResetMode::kAuto, false);
  e.newConnEvent_ = platform::Event::Create(platform::ResetMode::kAuto, false);
  e.stateChangeEvent_ = platform::Event::Create(platform::ResetMode::kAuto, false);
  e.arbitratorEvent_ = platform::Event::Create(platform::ResetMode::kAuto, false);
  e.localAddress_.store(ownAddress);
  platform::CriticalSectionLock hold(e.ownRecordLock_);
  e.ownRecord_->Details().Address = ownAddress;
  e.ownRecord_->Refresh();
}

// With no threads to wait for, StopEngine runs to its end and deletes the engine itself; deleting
// engine_ here as well would free it twice.
EngineProbe::~EngineProbe() { engine_->StopEngine(); }

void EngineProbe::SetMainState(int32_t state) { engine_->mainState_.store(state); }

void EngineProbe::SetRequestListAtConfer(bool request) { engine_->requestListAtConfer_.store(request ? 1 : 0); }

// The item's event does not join the wait set, so bytes arrive through Receive instead. The list
// owns the item: the returned pointer holds until RemoveConnection or StopEngine deletes it.
SocketItem* EngineProbe::AddConnection(uint32_t address, std::unique_ptr<PeerStream> stream, int32_t state) {
  auto* item = new SocketItem;
  item->serial = ++engine_->lastSerial_;
  item->receiveEvent = platform::Event::Create(platform::ResetMode::kAuto, false);
  stream->SetDataEvent(item->receiveEvent);
  item->address = address;
  item->state.store(state);
  item->peerSocket = std::move(stream);
  platform::CriticalSectionLock hold(engine_->socketItems_.lock);
  engine_->socketItems_.list.AddTail(item);
  return item;
}

// Appends to what earlier calls left in the buffer, so a message can be fed in pieces.
void EngineProbe::Receive(SocketItem* item, std::span<const uint8_t> bytes) {
  item->reassembly.buffer.insert(item->reassembly.buffer.end(), bytes.begin(), bytes.end());
  engine_->ProcessReceivedData(item);
}

// Compares pointers without reading through item, so it can be asked about an item that is already
// deleted.
bool EngineProbe::HasConnection(const SocketItem* item) {
  platform::CriticalSectionLock hold(engine_->socketItems_.lock);
  return engine_->socketItems_.list.FindIf([item](SocketItem* candidate) { return candidate == item; }) != nullptr;
}

void EngineProbe::RemoveConnection(SocketItem* item) { engine_->RemoveItem(item); }

void EngineProbe::ConferWithSlaves() { engine_->ConferWithSlaves(); }

bool EngineProbe::ArbitratorWake(ArbitratorCounters& counters) { return engine_->ArbitratorWake(counters); }

bool EngineProbe::SendShort(uint32_t address, Command command, int32_t connEvent) {
  return engine_->SendShort(address, command, connEvent);
}

bool EngineProbe::CollectPass(uint32_t pass, ArbitratorCounters& counters) {
  return engine_->CollectPass(pass, counters);
}

bool EngineProbe::RequestListAtConfer() { return engine_->requestListAtConfer_.load() != 0; }

void EngineProbe::AddArbitrationEntry(uint32_t address, bool settled) {
  platform::CriticalSectionLock hold(engine_->arbitrationEntries_.lock);
  engine_->arbitrationEntries_.list.AddTail(new ArbitrationEntry{0, address, settled ? 1u : 0u, 0});
}

// While the event is set, DispatchToEntries returns after one entry: of two entries, the first is
// taken off and the second stays. Reset it to walk the whole list.
void EngineProbe::SetStopping(bool stopping) {
  if (stopping) {
    engine_->shutdownEvent_->Set();
  } else {
    engine_->shutdownEvent_->Reset();
  }
}

// Clears the flag alone; stateChangeEvent_ stays as it was.
void EngineProbe::ClearMainEvent(int32_t event) {
  if (event < 0 || event >= MAX_STATE_EVENTS) return;
  engine_->pendingEvents_[static_cast<std::size_t>(event)].store(0);
}

bool EngineProbe::MainEventPending(int32_t event) {
  if (event < 0 || event >= MAX_STATE_EVENTS) return false;
  return engine_->pendingEvents_[static_cast<std::size_t>(event)].load() != 0;
}

uint32_t EngineProbe::ArbitrationEntryCount() {
  platform::CriticalSectionLock hold(engine_->arbitrationEntries_.lock);
  return engine_->arbitrationEntries_.list.GetCount();
}

uint32_t EngineProbe::ConferEntryCount() {
  platform::CriticalSectionLock hold(engine_->conferEntries_.lock);
  return engine_->conferEntries_.list.GetCount();
}

BroadcastPort* EngineProbe::BroadcastPortOf(CP2PEngine& engine) { return engine.broadcastSocket_.get(); }

}  // namespace peer_engine
