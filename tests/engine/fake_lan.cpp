/*
 * Simulates a network in memory, so that engines in one process can broadcast and connect without
 * sockets. FakeLan keeps the registries of open ports and listeners under its mutex. A broadcast
 * runs on the sender's thread and lands in the queue of each port that matches; a connect links
 * two FakeStream ends and queues the server end with a listener, whose acceptor thread offers it
 * to the engine. Input that arrives before a reader starts is queued silently, and starting the
 * reader raises the signal. A port's mutex may be taken under FakeLan's, not the other way round.
 */
#include "fake_lan.h"

#include <algorithm>

#include "platform/time.h"

namespace peer_engine::test {

// ---- Streams -----------------------------------------------------------------------

FakeStream::FakeStream(uint32_t peerAddress, platform::EventHandle closeEvent, bool readerRunning)
    : peerAddress_(peerAddress), closeEvent_(std::move(closeEvent)), readerRunning_(readerRunning) {}

FakeStream::~FakeStream() = default;

// Must run before either end is used, because peer_ is read without a lock. Each end holds the
// other weakly, so neither keeps its peer alive.
void FakeStream::Link(const std::shared_ptr<FakeStream>& a, const std::shared_ptr<FakeStream>& b) {
  a->peer_ = b;
  b->peer_ = a;
}

void FakeStream::SetCloseEvent(platform::EventHandle event) {
  std::lock_guard<std::mutex> hold(mutex_);
  closeEvent_ = std::move(event);
}

// Sends all or nothing: the full size on success, or -1 for an empty span, a closed end or a peer
// that is gone.
int FakeStream::Send(std::span<const uint8_t> bytes) {
  if (closed_.load() || bytes.empty()) return -1;
  auto peer = peer_.lock();
  if (peer == nullptr || peer->closed_.load()) return -1;
  peer->Deliver(bytes);
  return static_cast<int>(bytes.size());
}

void FakeStream::Deliver(std::span<const uint8_t> bytes) {
  platform::EventHandle signal;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    queue_.insert(queue_.end(), bytes.begin(), bytes.end());
    // Without a running reader the bytes just wait in the queue, and StartReader signals for them.
    // The event is copied here and set after the lock is released.
    if (readerRunning_) signal = dataEvent_;
  }
  if (signal) signal->Set();
}

void FakeStream::CloseAndNotify() {
  // The exchange lets only the first close reach the peer, while the local close event is set on
  // every call. The lock is dropped before calling the peer, so two ends closing at once can't
  // wait on each other's mutex.
  const bool wasOpen = !closed_.exchange(true);
  platform::EventHandle close;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    close = closeEvent_;
  }
  if (close) close->Set();
  if (wasOpen) {
    if (auto peer = peer_.lock()) peer->PeerClosed();
  }
}

void FakeStream::PeerClosed() {
  // The reader sees the end of the stream after the bytes before it.
  platform::EventHandle close;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!readerRunning_) {
      // The end stays open for now; StartReader repeats this call once it has signalled the queued
      // data.
      closePending_ = true;
      return;
    }
    close = closeEvent_;
  }
  // Signals only on the first transition to closed, and does not call back to the peer, so a close
  // can't bounce between the two ends. Queued bytes are left in place and can still be taken.
  if (!closed_.exchange(true) && close) close->Set();
}

uint32_t FakeStream::QueuedBytes() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return static_cast<uint32_t>(queue_.size());
}

// Reads as a byte stream, without regard to how the bytes were sent: with 12 queued and room for
// 8, it returns 8 and leaves 4. What is left raises no new signal, so a reader has to keep taking
// until the queue is empty.
std::size_t FakeStream::TakeQueued(std::span<uint8_t> out) {
  std::lock_guard<std::mutex> hold(mutex_);
  const std::size_t count = std::min(out.size(), queue_.size());
  std::copy_n(queue_.begin(), count, out.begin());
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));
  return count;
}

void FakeStream::SetDataEvent(platform::EventHandle event) {
  bool signal = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    dataEvent_ = event;
    // Bytes may have come in before there was an event to set, as on the client end, whose reader
    // counts as running from the start. Signalling now keeps them from being missed.
    signal = readerRunning_ && !queue_.empty();
  }
  if (signal && event) event->Set();
}

void FakeStream::StartReader() {
  platform::EventHandle data;
  bool closeNow = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    readerRunning_ = true;
    if (!queue_.empty()) data = dataEvent_;
    closeNow = closePending_;
  }
  // Data is signalled before the close, matching the order in which the peer produced them.
  // PeerClosed takes the mutex itself, so it must be called after the block above has released it.
  if (data) data->Set();
  if (closeNow) PeerClosed();
}

// ---- Broadcast ports ---------------------------------------------------------------

struct FakeLan::Port : BroadcastPort {
  Port(FakeLan& owner, uint32_t own) : lan(owner), address(own) {}
  ~Port() override { Close(); }

  bool Open(uint16_t p, uint32_t) override {
    if (open || lan.RefusesBroadcastOpens(address)) return false;
    port = p;
    // Both events must exist before Register, because from then on other threads can reach this
    // port through Broadcast and FailBroadcastPorts and set them.
    data = platform::Event::Create(platform::ResetMode::kAuto, false);
    fail = platform::Event::Create(platform::ResetMode::kAuto, false);
    open = true;
    lan.Register(this);
    return true;
  }
  void Close() override {
    if (!open) return;
    // Broadcast holds the LAN mutex while it delivers, so once this returns no delivery to this
    // port is still running. That is what lets the destructor rely on Close.
    lan.Unregister(this);
    open = false;
  }
  void StartReader() override {
    std::lock_guard<std::mutex> hold(mutex);
    running = true;
    if (!queue.empty()) data->Set();
  }
  platform::Event* DataEvent() override { return data.get(); }
  platform::Event* FailEvent() override { return fail.get(); }
  // Reports the full size whenever the port is open, even if no port received the datagram.
  int Send(std::span<const uint8_t> bytes) override {
    if (!open) return -1;
    lan.Broadcast(address, port, bytes);
    return static_cast<int>(bytes.size());
  }
  bool ChooseBroadcastAddress(uint32_t) override { return true; }
  uint32_t QueuedDatagrams() override {
    std::lock_guard<std::mutex> hold(mutex);
    return static_cast<uint32_t>(queue.size());
  }
  uint32_t QueuedBytes() override {
    std::lock_guard<std::mutex> hold(mutex);
    uint32_t total = 0;
    for (const auto& d : queue) total += static_cast<uint32_t>(d.first.size());
    return total;
  }
  bool TakeDatagram(std::vector<uint8_t>* bytes, uint32_t* sender) override {
    std::lock_guard<std::mutex> hold(mutex);
    if (queue.empty()) return false;
    *bytes = std::move(queue.front().first);
    *sender = queue.front().second;
    queue.pop_front();
    return true;
  }
  uint64_t DroppedDatagrams() override {
    std::lock_guard<std::mutex> hold(mutex);
    return dropped;
  }
  void Deliver(uint32_t from, std::span<const uint8_t> bytes) {
    bool signal = false;
    {
      std::lock_guard<std::mutex> hold(mutex);
      // Bounded as the broadcast socket's queue is, the oldest going first.
      if (queue.size() >= kQueueBound) {
        queue.pop_front();
        ++dropped;
      }
      queue.emplace_back(std::vector<uint8_t>(bytes.begin(), bytes.end()), from);
      signal = running;
    }
    if (signal) data->Set();
  }

  FakeLan& lan;
  const uint32_t address;
  uint16_t port = 0;
  bool open = false;
  platform::EventHandle data;
  platform::EventHandle fail;
  std::mutex mutex;
  bool running = false;
  std::deque<std::pair<std::vector<uint8_t>, uint32_t>> queue;
  uint64_t dropped = 0;
  static constexpr std::size_t kQueueBound = 512;
};

// ---- Listener ----------------------------------------------------------------------

// Hands one connection at a time to the engine, as the socket classes do: signal the
// accept event, wait for accepted (taken or refused) or back-off (offer again later).
class FakeListener : public StreamListener {
 public:
  FakeListener(FakeLan& lan, uint32_t address) : lan_(lan), address_(address) {
    accept_ = platform::Event::Create(platform::ResetMode::kAuto, false);
    close_ = platform::Event::Create(platform::ResetMode::kAuto, false);
    accepted_ = platform::Event::Create(platform::ResetMode::kAuto, false);
    backoff_ = platform::Event::Create(platform::ResetMode::kAuto, false);
    wake_ = platform::Event::Create(platform::ResetMode::kAuto, false);
    // Manual reset keeps the stop visible to whichever wait the acceptor reaches next; the other
    // events are used up by one wait.
    stop_ = platform::Event::Create(platform::ResetMode::kManual, false);
  }
  ~FakeListener() override {
    CloseAndNotify();
    if (acceptor_) {
      // A thread that was never started is still suspended, so it must be resumed to see stop_ and
      // return. Otherwise the wait below would never end.
      acceptor_->Resume();
      acceptor_->Wait(platform::kInfinite);
    }
  }

  bool Listen(uint16_t port, platform::EventHandle) override {
    port_ = port;
    if (!lan_.RegisterListener(address_, port, this)) return false;
    listening_ = true;
    // Created suspended: connections dialled before StartAcceptor collect in waiting_ and are
    // offered once it runs.
    acceptor_ = platform::Thread::Create([this] { return Acceptor(); }, platform::Thread::Start::kSuspended);
    return true;
  }
  void CloseAndNotify() override {
    if (listening_.exchange(false)) lan_.UnregisterListener(address_, port_, this);
    stop_->Set();
    close_->Set();
  }
  void StartAcceptor() override {
    if (acceptor_) acceptor_->Resume();
  }
  platform::Event* AcceptEvent() override { return accept_.get(); }
  platform::Event* CloseEvent() override { return close_.get(); }
  platform::Event* AcceptedEvent() override { return accepted_.get(); }
  platform::Event* BackoffEvent() override { return backoff_.get(); }

  bool PendingPeerAddress(uint32_t* address) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!inHandOff_) return false;
    *address = inHandOff_->PeerAddress();
    return true;
  }
  // Takes the stream out under the lock and closes it outside. The client end then sees its peer
  // close; with nothing pending the call does nothing.
  void RefusePending() override {
    std::shared_ptr<FakeStream> refused;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      refused = std::move(inHandOff_);
    }
    if (refused) refused->CloseAndNotify();
  }
  std::unique_ptr<PeerStream> AdoptPending(platform::EventHandle closeEvent) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!inHandOff_) return nullptr;
    // The server end is created without a close event and gets the engine's here. A client that
    // has already hung up is not lost, since that close stays pending until StartReader.
    inHandOff_->SetCloseEvent(std::move(closeEvent));
    return std::make_unique<OwnedStream>(std::move(inHandOff_));
  }
  // Just a running count starting at 1, unrelated to the stream being offered.
  uint32_t PendingHandleValue() override { return ++handles_; }

  // Called by FakeLan::Dial.
  void Queue(std::shared_ptr<FakeStream> server) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      waiting_.push_back(std::move(server));
    }
    wake_->Set();
  }

 private:
  uint32_t Acceptor() {
    while (true) {
      platform::Event* idle[] = {stop_.get(), wake_.get()};
      {
        std::unique_lock<std::mutex> hold(mutex_);
        // The queue is checked before each wait because wake_ is auto-reset: two connections
        // queued close together may leave a single signal. A leftover signal only costs one more
        // pass.
        if (waiting_.empty()) {
          hold.unlock();
          if (platform::WaitForAny(idle, platform::kInfinite) == 0) return 0;
          continue;
        }
        inHandOff_ = waiting_.front();
        waiting_.pop_front();
      }
      bool taken = false;
      // One connection gets at most ten offers. A back-off (1) pauses 100 ms and offers again, an
      // accepted (2) ends the loop, and a stop (0) ends the thread. Ten back-offs in a row, about
      // a second of pauses, lead to a refusal.
      for (int round = 0; round < 10 && !taken; ++round) {
        accept_->Set();
        platform::Event* answer[] = {stop_.get(), backoff_.get(), accepted_.get()};
        const uint32_t result = platform::WaitForAny(answer, 3000);
        if (result == 0) return 0;
        if (result == 2) taken = true;
        if (result == 1) {
          lan_.CountBackoff(address_);
          platform::Sleep(100);
        }
        if (result == platform::kWaitTimeout) {
          // Withdraws the unanswered offer, so that the engine doesn't later wake for a connection
          // that is refused just below.
          accept_->Reset();
          break;
        }
      }
      if (!taken) RefusePending();
    }
  }

  FakeLan& lan_;
  const uint32_t address_;
  uint16_t port_ = 0;
  std::atomic<bool> listening_{false};
  std::unique_ptr<platform::Thread> acceptor_;
  platform::EventHandle accept_, close_, accepted_, backoff_, wake_, stop_;
  std::mutex mutex_;
  std::deque<std::shared_ptr<FakeStream>> waiting_;
  std::shared_ptr<FakeStream> inHandOff_;
  std::atomic<uint32_t> handles_{0};
};

// ---- Transport and LAN -------------------------------------------------------------

std::unique_ptr<BroadcastPort> FakeTransport::CreateBroadcastPort() {
  return std::make_unique<FakeLan::Port>(lan_, address_);
}

std::unique_ptr<StreamListener> FakeTransport::CreateListener() {
  return std::make_unique<FakeListener>(lan_, address_);
}

std::unique_ptr<PeerStream> FakeTransport::Connect(uint32_t address, uint16_t port,
                                                   platform::EventHandle closeEvent, uint32_t timeoutMs) {
  // A silent address uses up the wait and fails, whereas an address with no listener fails at once
  // in Dial.
  if (lan_.WaitOutSilence(address, timeoutMs)) return nullptr;
  auto side = lan_.Dial(address_, address, port, std::move(closeEvent));
  if (side == nullptr) return nullptr;
  return std::make_unique<OwnedStream>(std::move(side));
}

FakeLan::~FakeLan() = default;

std::shared_ptr<FakeTransport> FakeLan::TransportFor(uint32_t address) {
  return std::make_shared<FakeTransport>(*this, address);
}

void FakeLan::Broadcast(uint32_t sender, uint16_t port, std::span<const uint8_t> bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The sender is not skipped, so its own port on the same number hears the broadcast too unless
  // the filter says no. The filter runs under mutex_ and must not call back into FakeLan.
  for (Port* p : ports_) {
    if (p->port != port) continue;
    if (filter_ && !filter_(sender, p->address)) continue;
    p->Deliver(sender, bytes);
  }
}

std::shared_ptr<FakeStream> FakeLan::Dial(uint32_t from, uint32_t to, uint16_t port,
                                          platform::EventHandle closeEvent) {
  FakeListener* listener = nullptr;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Counted before the lookup, so attempts that find no listener are included.
    ++attempts_[to];
    auto it = listeners_.find({to, port});
    if (it == listeners_.end()) return nullptr;
    listener = it->second;
  }
  auto client = std::make_shared<FakeStream>(to, std::move(closeEvent), true);
  auto server = std::make_shared<FakeStream>(from, nullptr, false);
  FakeStream::Link(client, server);
  // The client end is returned without waiting for the engine to accept. A later refusal reaches
  // the caller as a close, not as a failed connect.
  listener->Queue(server);
  return client;
}

uint32_t FakeLan::ConnectAttempts(uint32_t to) {
  std::lock_guard<std::mutex> hold(mutex_);
  return attempts_[to];
}

// With hold set, connects to the address wait for ReleaseHeldConnects; without it they sleep for
// the caller's timeout.
void FakeLan::MakeSilent(uint32_t address, bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_[address] = hold;
}

void FakeLan::ReleaseHeldConnects() { released_->Set(); }

uint32_t FakeLan::ConnectsInProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  return inProgress_;
}

bool FakeLan::WaitOutSilence(uint32_t to, uint32_t timeoutMs) {
  bool held = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = silent_.find(to);
    if (it == silent_.end()) return false;
    held = it->second;
    // Connect does not go on to Dial for a silent address, so the attempt is counted here, and
    // still only once.
    ++attempts_[to];
    ++inProgress_;
  }
  if (held) {
    // The caller's timeout is ignored here; kMaxHoldMs bounds the wait if no release comes. Either
    // way the connect then fails. The mutex is not held meanwhile, so the rest of the LAN keeps
    // working.
    released_->Wait(kMaxHoldMs);
  } else {
    platform::Sleep(timeoutMs);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  --inProgress_;
  return true;
}

uint32_t FakeLan::Backoffs(uint32_t address) {
  std::lock_guard<std::mutex> hold(mutex_);
  return backoffs_[address];
}

void FakeLan::CountBackoff(uint32_t address) {
  std::lock_guard<std::mutex> hold(mutex_);
  ++backoffs_[address];
}

void FakeLan::FailBroadcastPorts(uint32_t address) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (Port* p : ports_) {
    // Only raises the event: the port stays registered and goes on receiving until its owner
    // closes it.
    if (p->address == address) p->fail->Set();
  }
}

// Affects later opens only; ports already open at the address carry on.
void FakeLan::RefuseBroadcastOpens(uint32_t address) {
  std::lock_guard<std::mutex> hold(mutex_);
  refusedOpens_.insert(address);
}

bool FakeLan::RefusesBroadcastOpens(uint32_t address) {
  std::lock_guard<std::mutex> hold(mutex_);
  return refusedOpens_.count(address) != 0;
}

void FakeLan::SetBroadcastFilter(std::function<bool(uint32_t, uint32_t)> filter) {
  std::lock_guard<std::mutex> hold(mutex_);
  filter_ = std::move(filter);
}

uint32_t FakeLan::BroadcastPortsOpen() {
  std::lock_guard<std::mutex> hold(mutex_);
  return static_cast<uint32_t>(ports_.size());
}

void FakeLan::Register(Port* port) {
  std::lock_guard<std::mutex> hold(mutex_);
  ports_.insert(port);
}

void FakeLan::Unregister(Port* port) {
  std::lock_guard<std::mutex> hold(mutex_);
  ports_.erase(port);
}

bool FakeLan::RegisterListener(uint32_t address, uint16_t port, FakeListener* listener) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The first listener on an address and port keeps it; a second gets false, and its Listen fails.
  return listeners_.emplace(std::make_pair(address, port), listener).second;
}

void FakeLan::UnregisterListener(uint32_t address, uint16_t port, FakeListener* listener) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = listeners_.find({address, port});
  // The pointer check keeps a listener from removing an entry that belongs to another one.
  if (it != listeners_.end() && it->second == listener) listeners_.erase(it);
}

}  // namespace peer_engine::test
