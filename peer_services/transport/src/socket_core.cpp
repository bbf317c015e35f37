/*
 * Runs a socket with a background reader or acceptor thread and a queue of received blocks. A
 * worker blocks in the network call, hands the result to virtual hooks, and readers of the queue
 * take the blocks out on their own threads. Closing the handle is what makes a blocked worker
 * return. The workers share a Link with the object: they hold its mutex while they touch members,
 * release it to block, and check that they are still attached after taking it again. Destruction
 * therefore has to go through StopWorkers, which detaches them.
 */
#include "peer_transport/socket_core.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "peer_transport/timings.h"
#include "platform/errors.h"
#include "platform/trace.h"

namespace peer_transport {

namespace net = platform::net;
using platform::CriticalSectionLock;
using platform::TraceChannel;

// The stop event is manual-reset, so once set it stays visible to later waits. The room event is
// auto-reset and wakes one waiter for each signal.
SocketCore::SocketCore(platform::CriticalSection& queueLock)
    : queueLock_(queueLock),
      link_(std::make_shared<Link>()),
      stopEvent_(platform::Event::Create(platform::ResetMode::kManual, false)),
      roomEvent_(platform::Event::Create(platform::ResetMode::kAuto, false)) {
  const int started = net::StartSockets();
  if (started == 0) {
    SocketsReady = true;
  } else {
    LastError = started;
  }
}

// Derived destructors call StopWorkers earlier; a second call finds no handle and no threads and
// changes nothing. The queue is cleared last, when no worker can add to it.
SocketCore::~SocketCore() {
  StopWorkers();
  ClearQueue();
}

SocketAddressV4 SocketCore::RemoteAddress() const {
  std::lock_guard lock(addressLock_);
  return remoteAddress_;
}

void SocketCore::SetRemoteAddress(const SocketAddressV4& address) {
  std::lock_guard lock(addressLock_);
  remoteAddress_ = address;
}

SocketAddressV4 SocketCore::LocalAddress() const {
  std::lock_guard lock(addressLock_);
  return localAddress_;
}

void SocketCore::SetLocalAddress(const SocketAddressV4& address) {
  std::lock_guard lock(addressLock_);
  localAddress_ = address;
}

// Returns the full length on success, -1 with LastError set on failure, and 0 when a datagram has
// no known peer yet.
int32_t SocketCore::Send(const void* data, int32_t length) {
  if (!SocketsReady) return -1;
  const int32_t state = State;
  const int32_t kind = Kind;
  // A listening stream socket only accepts, but a listening datagram socket may send.
  if (state < kStateConnected || (state == kStateListening && kind == kKindStream)) {
    LastError = platform::kWsaNotConnected;
    return -1;
  }
  if (data == nullptr || length < 1) {
    LastError = platform::kWsaFault;
    return -1;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  const auto total = static_cast<std::size_t>(length);
  if (kind == kKindStream) {
    std::size_t sent = 0;
    // The system may take part of the data: if 600 of 1000 bytes go out, the next call starts at
    // offset 600 with 400 left.
    while (sent < total) {
      const int result = net::Send(Handle, bytes + sent, total - sent);
      if (result <= 0) {
        // A send that takes nothing would loop for ever; it counts as a failure.
        LastError = result < 0 ? net::LastSocketError() : platform::kWsaConnectionAborted;
        return -1;
      }
      sent += static_cast<std::size_t>(result);
    }
    return length;
  }
  if (kind == kKindDatagram || kind == kKindBroadcast) {
    if (!PeerKnown) return 0;
    // The reader stores the sender of the latest datagram as the local address, so a listening
    // datagram socket answers whoever wrote last.
    const SocketAddressV4 destination =
        (kind == kKindDatagram && state == kStateListening) ? LocalAddress() : RemoteAddress();
    if (net::SendTo(Handle, bytes, total, destination) < 0) {
      LastError = net::LastSocketError();
      return -1;
    }
    // An unbound datagram socket gets its local port with its first send, so the reader can start
    // only after it.
    StartReaderIfIdle();
    return length;
  }
  return 0;
}

bool SocketCore::OnAccept(SocketHandle) { return false; }
bool SocketCore::OnConnect(std::u16string_view) { return true; }
void SocketCore::OnClose(int32_t) {}

// Reads from the head block only, so one call never mixes data of two senders. With 10 bytes
// queued and room for 4, it returns 4 and leaves the block at the head with 6.
std::size_t SocketCore::ReadQueued(std::span<uint8_t> out, uint32_t* sender) {
  CriticalSectionLock lock(queueLock_);
  if (ReceiveQueue.GetCount() == 0 || out.empty()) return 0;
  ReceivedBlock* block = ReceiveQueue.GetHead();
  const std::size_t taken = std::min<std::size_t>(out.size(), block->Length);
  std::memcpy(out.data(), block->ReadPosition, taken);
  if (sender != nullptr) *sender = block->Sender;
  block->ReadPosition += taken;
  block->Length -= static_cast<uint32_t>(taken);
  QueuedBytes -= static_cast<uint32_t>(taken);
  if (block->Length == 0) delete ReceiveQueue.RemoveHead();
  // Wakes a stream reader that is waiting in WaitForRoom.
  roomEvent_->Set();
  return taken;
}

// The caller owns the returned block, and its unread part starts at ReadPosition. Only that rest
// is still counted: after 4 of 10 bytes were read, 6 are subtracted here.
std::unique_ptr<ReceivedBlock> SocketCore::TakeBlock() {
  CriticalSectionLock lock(queueLock_);
  if (ReceiveQueue.GetCount() == 0) return nullptr;
  std::unique_ptr<ReceivedBlock> block(ReceiveQueue.RemoveHead());
  QueuedBytes -= block->Length;
  roomEvent_->Set();
  return block;
}

uint32_t SocketCore::QueuedBlockCount() const {
  CriticalSectionLock lock(queueLock_);
  return ReceiveQueue.GetCount();
}

void SocketCore::ClearQueue() {
  CriticalSectionLock lock(queueLock_);
  ReceiveQueue.DeleteAll();
  QueuedBytes = 0;
  roomEvent_->Set();
}

// The block count has its own limit because a stream block keeps its whole receive buffer, even
// when it holds a single byte.
bool SocketCore::StreamQueueFull() const {
  CriticalSectionLock lock(queueLock_);
  return QueuedBytes >= kMaxQueuedStreamBytes || ReceiveQueue.GetCount() >= kMaxQueuedStreamBlocks;
}

// Holds the reader back while the queue is full; the unread data then fills the TCP window and
// slows the peer. The link lock must be held on entry and is held again on return. False means the
// object was detached, and the caller must leave without touching it.
bool SocketCore::WaitForRoom(WorkerLock& worker) {
  while (ReaderRun == kWorkerRunning && StreamQueueFull()) {
    platform::Event* const events[] = {roomEvent_.get(), stopEvent_.get()};
    worker.lock.unlock();
    // The wait has a time limit, so the loop also rechecks its conditions without a signal.
    const uint32_t woke = platform::WaitForAny(events, Scaled(kFullQueueRecheckMs));
    worker.lock.lock();
    if (!worker.Attached()) return false;
    if (woke == 1) break;  // stopping: the receive that follows fails on the closed handle
  }
  return true;
}

// Takes over the buffer without copying. The limits are checked before the receive and not here,
// so the last block can carry the queue past the byte limit.
void SocketCore::QueueBlock(std::unique_ptr<uint8_t[]> buffer, uint32_t length, uint32_t sender) {
  auto* block = new ReceivedBlock;
  block->Length = length;
  block->Buffer = std::move(buffer);
  block->ReadPosition = block->Buffer.get();
  block->Sender = sender;
  CriticalSectionLock lock(queueLock_);
  ReceiveQueue.AddTail(block);
  QueuedBytes += length;
}

void SocketCore::QueueDatagram(const uint8_t* bytes, uint32_t length, uint32_t sender) {
  auto* block = new ReceivedBlock;
  block->Length = length;
  // At least one byte is allocated, so an empty datagram still has a valid read position.
  block->Buffer.reset(new uint8_t[std::max<uint32_t>(length, 1)]);
  if (length != 0) std::memcpy(block->Buffer.get(), bytes, length);
  block->ReadPosition = block->Buffer.get();
  block->Sender = sender;
  CriticalSectionLock lock(queueLock_);
  // Dropping and adding happen under one lock, so no reader sees the queue above its limit. The
  // bytes of a dropped block leave the total as well.
  while (ReceiveQueue.GetCount() >= kMaxQueuedDatagrams) {
    ReceivedBlock* oldest = ReceiveQueue.RemoveHead();
    QueuedBytes -= oldest->Length;
    delete oldest;
    ++DroppedDatagrams;
  }
  ReceiveQueue.AddTail(block);
  QueuedBytes += length;
}

// Returns true only to the caller that took the handle and closed it.
bool SocketCore::CloseHandleNow() {
  if (!SocketsReady) return false;
  // Taking the handle out first makes sure that only one thread closes it, also when
  // the owner and a stopping reader close at the same moment.
  const SocketHandle handle = Handle.exchange(net::kInvalidSocket);
  if (handle == net::kInvalidSocket) return false;
  // Set before the shutdown wakes the workers, so that they see a close in progress and do not
  // report it through OnClose.
  State = kStateClosing;
  // The shutdown comes first because on Linux closing the descriptor alone does not wake a thread
  // blocked in a receive.
  net::Shutdown(handle, net::ShutdownHow::kBoth);
  net::CloseSocket(handle);
  State = kStateClosed;
  LastError = 0;
  PeerKnown = false;
  return true;
}

int32_t SocketCore::CloseResult(bool closed) const {
  if (closed) return 0;
  const int32_t error = LastError;
  // Packs a positive error into a Windows HRESULT: 10038 is 0x2736 and gives 0x80072736. Zero and
  // negative values are returned unchanged.
  if (error > 0) return static_cast<int32_t>(0x80070000u | (static_cast<uint32_t>(error) & 0xFFFFu));
  return error;
}

bool SocketCore::CreateReader(bool suspended) {
  return CreateWorker(Role::kReader, suspended);
}

bool SocketCore::CreateAcceptor(bool suspended) {
  return CreateWorker(Role::kAcceptor, suspended);
}

bool SocketCore::ResumeReader() { return ResumeWorker(Role::kReader); }
bool SocketCore::ResumeAcceptor() { return ResumeWorker(Role::kAcceptor); }

// Lets the start, resume and wait code serve both roles; writes through the slot reach the
// socket's own fields.
SocketCore::WorkerSlot SocketCore::SlotOf(Role role) {
  if (role == Role::kReader) {
    return {ReaderThread, readerResumed_, ReaderRun, kReaderStopWaitMs, kReaderStopWaits};
  }
  return {AcceptThread, acceptorResumed_, AcceptRun, kAcceptorStopWaitMs, kAcceptorStopWaits};
}

bool SocketCore::CreateWorker(Role role, bool suspended) {
  // One maker at a time, so two first sends cannot both decide to make a reader.
  std::lock_guard making(workerCreateLock_);
  WorkerSlot slot = SlotOf(role);
  if (slot.run == kWorkerRunning) return false;
  // A worker that is still finishing (it has left its loop) is waited for first, so
  // that its last steps cannot touch the new worker's state.
  WaitForWorker(role);
  // Taken only after the wait, because a finishing worker needs this lock itself in
  // ReleaseOwnThreadHandle.
  CriticalSectionLock lock(HandleLock);
  if (slot.thread != nullptr) return false;
  // The thread keeps its own share of the link, so the mutex outlives the socket if the thread
  // does.
  std::shared_ptr<Link> link = link_;
  slot.thread = platform::Thread::Create([this, link, role] { return RunWorker(this, link, role); },
                                         suspended ? platform::Thread::Start::kSuspended
                                                   : platform::Thread::Start::kRunning);
  if (slot.thread == nullptr) return false;
  slot.resumed = !suspended;
  // A running worker counts as running from here on, not only once it has started, so
  // nobody makes a second one meanwhile.
  if (!suspended) slot.run = kWorkerRunning;
  return true;
}

bool SocketCore::ResumeWorker(Role role) {
  WorkerSlot slot = SlotOf(role);
  CriticalSectionLock lock(HandleLock);
  if (slot.thread == nullptr || slot.resumed) return false;
  // Set before the thread can run; set afterwards, it could overwrite the stopped state of a
  // worker that had already finished.
  slot.run = kWorkerRunning;
  slot.resumed = slot.thread->Resume();
  if (!slot.resumed) slot.run = kWorkerStopped;
  return slot.resumed;
}

// Called after each datagram send and after a stream connects, so it must do nothing when a reader
// exists. The lock is released before CreateReader, which takes the creation lock first and this
// one second; holding it here would reverse that order.
void SocketCore::StartReaderIfIdle() {
  {
    CriticalSectionLock lock(HandleLock);
    // A reader that was made suspended belongs to the owner, who starts it; a second
    // one would read the same socket.
    if (ReaderRun != kWorkerStopped || (ReaderThread != nullptr && !readerResumed_)) return;
  }
  CreateReader(false);
}

void SocketCore::WaitForWorker(Role role) {
  WorkerSlot slot = SlotOf(role);
  std::unique_ptr<platform::Thread> thread;
  bool ran = false;
  {
    CriticalSectionLock lock(HandleLock);
    // Moving the handle out means that a second caller finds nothing to wait for. The lock is
    // dropped before the wait so that the worker can still finish.
    thread = std::move(slot.thread);
    ran = slot.resumed;
    slot.resumed = false;
  }
  // A thread that never ran never will once its handle is gone; a thread cannot wait
  // for itself.
  if (thread == nullptr || !ran || thread->IsCurrent()) return;
  thread->SetPriority(platform::Thread::Priority::kHighest);
  for (uint32_t attempt = 0; attempt < slot.waits; ++attempt) {
    if (thread->Wait(Scaled(slot.waitMs)) == platform::kWaitObject0) return;
  }
  RL_TRACE(TraceChannel::kQuorell, "socket worker did not end within %u x %u ms", slot.waits,
           slot.waitMs);
}

// The order matters: closing the handle ends a blocking receive or accept, and the stop event ends
// waits for queue room. Only then can waiting for the threads succeed.
void SocketCore::StopWorkers() {
  CloseHandleNow();
  stopEvent_->Set();
  WaitForWorker(Role::kReader);
  WaitForWorker(Role::kAcceptor);
  // From here on no worker touches this object, whether it ended or not.
  std::lock_guard lock(link_->mutex);
  // A worker that outlasted the waits finds this flag when it next takes the link lock, and
  // returns without using the object.
  link_->detached = true;
}

void SocketCore::ReleaseOwnThreadHandle(Role role) {
  WorkerSlot slot = SlotOf(role);
  CriticalSectionLock lock(HandleLock);
  // Only its own handle: the owner may already have taken it or started a newer worker.
  if (slot.thread != nullptr && slot.thread->IsCurrent()) {
    slot.thread.reset();
    slot.resumed = false;
  }
}

// The link lock and the attached check come before any use of self, since the object may be gone
// by the time the thread starts.
uint32_t SocketCore::RunWorker(SocketCore* self, std::shared_ptr<Link> link, Role role) {
  WorkerLock worker{std::unique_lock(link->mutex), *link};
  if (!worker.Attached()) return 0;
  // Each thread does the job it was made for. Choosing by State and Kind when the
  // thread starts would turn an acceptor whose listener was closed before it ran into
  // a reader.
  if (role == Role::kAcceptor) {
    self->RunAcceptor(worker);
  } else {
    self->RunReader(worker);
  }
  return 0;
}

// Receives until the socket ends, fails or is closed. A plain return is used where the object was
// detached and its members may no longer be touched; a break leads to the common end, which
// reports the close and marks the reader stopped.
void SocketCore::RunReader(WorkerLock& worker) {
  ReaderRun = kWorkerRunning;
  std::unique_ptr<uint8_t[]> buffer;
  uint32_t capacity = 0;
  SocketHandle handle = Handle;
  while (ReaderRun == kWorkerRunning) {
    // Null on the first pass and after a block was queued, freed or handed off; otherwise the same
    // buffer serves again.
    if (buffer == nullptr) {
      capacity = std::max<uint32_t>(ReceiveBufferSize, 1);
      buffer.reset(new (std::nothrow) uint8_t[capacity]);
      if (buffer == nullptr) {
        LastError = platform::kWsaNoBuffers;
        break;
      }
    }
    const int32_t kind = Kind;
    const bool datagram = kind == kKindDatagram || kind == kKindBroadcast;
    // A datagram queue drops its oldest instead (QueueDatagram).
    if (!datagram && !WaitForRoom(worker)) return;
    // A stream that is not connected skips the receive, so the count stays 0 and the loop ends as
    // it does when the peer closes.
    const bool connected = State == kStateConnected;
    handle = Handle;
    if (kind == kKindBroadcast) PeerKnown = true;

    // The receive blocks: it runs without the link lock, on a copy of the handle.
    int count = 0;
    int error = 0;
    SocketAddressV4 sender{};
    worker.lock.unlock();
    if (datagram) {
      count = net::RecvFrom(handle, buffer.get(), capacity, &sender);
    } else if (connected) {
      count = net::Recv(handle, buffer.get(), capacity);
    }
    // Read before the lock is taken again, since locking could change the thread's last error.
    if (count < 0) error = net::LastSocketError();
    worker.lock.lock();
    if (!worker.Attached()) return;

    if (count > 0) {
      // Stored before the hooks run, because the queueing code takes the sender from here.
      if (datagram) SetLocalAddress(sender);
      PeerKnown = true;
      if (!HandleReceived(worker, buffer, capacity, static_cast<uint32_t>(count))) return;
      continue;
    }
    LastError = error;
    PeerKnown = false;
    if (datagram && State == kStateListening && error == platform::kWsaConnectionReset) {
      // A datagram that came back undeliverable: reported, and reading goes on.
      buffer.reset();
      if (!CallHook(worker, [this] { OnClose(kCloseDatagramReader); })) return;
      continue;
    }
    break;
  }
  buffer.reset();
  // Stays at stopping while OnClose runs, so a send from that hook does not start a second reader.
  ReaderRun = kWorkerStopping;
  // Only when nobody is closing the socket already, and it is still the one read from.
  if (State > kStateClosing && Handle == handle) {
    // An ended stream is closed for good. A datagram socket keeps its handle and goes back to the
    // created state.
    if (Kind == kKindStream) {
      CloseHandleNow();
      if (!CallHook(worker, [this] { OnClose(kCloseStreamEnded); })) return;
    } else {
      State = kStateCreated;
      if (!CallHook(worker, [this] { OnClose(kCloseDatagramReader); })) return;
    }
  }
  ReaderRun = kWorkerStopped;
  ReleaseOwnThreadHandle(Role::kReader);
}

// Accepts connections one at a time: the next accept waits until OnAccept has returned. The
// listening handle is copied once, so the end of the loop can tell whether the socket still holds
// it.
void SocketCore::RunAcceptor(WorkerLock& worker) {
  AcceptRun = kWorkerRunning;
  const SocketHandle listening = Handle;
  while (AcceptRun == kWorkerRunning) {
    SetRemoteAddress(SocketAddressV4{});
    SocketAddressV4 peer{};
    worker.lock.unlock();
    const SocketHandle client = net::Accept(listening, &peer);
    const int error = client == net::kInvalidSocket ? net::LastSocketError() : 0;
    worker.lock.lock();
    if (!worker.Attached()) {
      // The object is gone and no hook can take the connection, so it is closed here.
      if (client != net::kInvalidSocket) net::CloseSocket(client);
      return;
    }
    if (client == net::kInvalidSocket) {
      LastError = error;
      break;
    }
    SetRemoteAddress(peer);
    bool taken = false;
    const bool attached = CallHook(worker, [&] { taken = OnAccept(client); });
    // OnAccept owns the client handle once it returns true. A refused client is closed before the
    // attached check, which is possible because only local variables are used.
    if (!taken) {
      net::Shutdown(client, net::ShutdownHow::kBoth);
      net::CloseSocket(client);
    }
    if (!attached) return;
  }
  AcceptRun = kWorkerStopping;
  // Not met when the owner closed the listener, so OnClose reports only an acceptor that ended by
  // itself.
  if (State > kStateClosing && Handle == listening) {
    CloseHandleNow();
    if (!CallHook(worker, [this] { OnClose(kCloseAcceptor); })) return;
  }
  AcceptRun = kWorkerStopped;
  ReleaseOwnThreadHandle(Role::kAcceptor);
}

// Handle is set only after prepare has succeeded, so other threads never see a socket without its
// options.
bool SocketCore::MakeHandle(net::SocketType type, int (*prepare)(SocketHandle handle)) {
  if (!SocketsReady) return false;
  if (Handle != net::kInvalidSocket) {
    LastError = platform::kWsaAccessDenied;
    return false;
  }
  const SocketHandle handle = net::Socket(type);
  if (handle == net::kInvalidSocket) {
    LastError = net::LastSocketError();
    return false;
  }
  if (prepare(handle) != 0) {
    // The error is saved first, because closing the socket could replace it.
    LastError = net::LastSocketError();
    net::CloseSocket(handle);
    return false;
  }
  Handle = handle;
  return true;
}

bool SocketCore::BindEveryInterface(uint32_t port, bool reuseAddress) {
  if (!SocketsReady) return false;
  if (Handle == net::kInvalidSocket) {
    LastError = platform::kWsaNotSocket;
    return false;
  }
  if (State > kStateCreated) {
    LastError = platform::kWsaIsConnected;
    return false;
  }
  // Without this check the 16-bit cast below would turn port 65536 into 0, which asks the system
  // for any free port.
  if (port > kMaximumPort) {
    LastError = platform::kWsaInvalidArgument;
    return false;
  }
  const SocketAddressV4 local = net::MakeSocketAddress(net::kAnyAddress, static_cast<uint16_t>(port));
  SetLocalAddress(local);
  // Address reuse has an effect only when it is set before the bind.
  if (reuseAddress) net::SetReuseAddress(Handle, true);
  if (net::Bind(Handle, local) != 0) {
    LastError = net::LastSocketError();
    return false;
  }
  return true;
}

}  // namespace peer_transport
