#pragma once
// SocketCore: what the two socket bases (CCESocket and CCESecureSocket) share. One
// socket handle, a reader thread that queues what arrives, an acceptor thread for
// listening stream sockets, and the hooks through which derived classes learn of data,
// connections and closes. Sending is synchronous on the caller's thread.
//
// Threads and lifetime. The workers run hooks of the most derived class, so a class
// that overrides a hook calls StopWorkers() first thing in its destructor; the bases
// call it again, which then does nothing. StopWorkers closes the socket, which ends a
// worker's blocked receive or accept at once, waits for each worker within the bounds
// (6 x 2000 ms reader, 6 x 1000 ms acceptor) and then lets go of it. A worker only
// touches the object while it holds the object's link lock and sees it still attached,
// so one that outlives the bounds ends without touching freed memory. Hooks must not
// block for longer than those bounds.
//
// The fields that the owner and the workers both use are atomic, as the owner reads
// and writes them without a lock; the receive queue is guarded by the class-wide
// queue lock of the concrete base, the thread handles by HandleLock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "containers.h"
#include "peer_transport/received_block.h"
#include "peer_transport/socket_types.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace peer_transport {

using platform::net::SocketAddressV4;
using platform::net::SocketHandle;

class SocketCore {
 public:
  virtual ~SocketCore();
  SocketCore(const SocketCore&) = delete;
  SocketCore& operator=(const SocketCore&) = delete;

  // Sends all `length` bytes: the count, 0 for a datagram socket that knows no peer yet
  // (nothing is sent) or an unknown Kind, or -1 with LastError.
  virtual int32_t Send(const void* data, int32_t length);

  // --- Fields -------------------------------------------------------------------
  // True once the sockets library was started for this object; every operation fails
  // without it.
  std::atomic<bool> SocketsReady{false};
  std::atomic<SocketHandle> Handle{platform::net::kInvalidSocket};
  std::atomic<int32_t> Kind{kKindStream};
  std::atomic<int32_t> State{kStateClosed};
  const int32_t AddressLength = static_cast<int32_t>(sizeof(SocketAddressV4));
  // Datagrams are sent only while this is set.
  std::atomic<bool> PeerKnown{false};
  // Worker threads, guarded by HandleLock. Make and start them with CreateReader,
  // CreateAcceptor, ResumeReader and ResumeAcceptor rather than touching them.
  std::unique_ptr<platform::Thread> ReaderThread;
  std::unique_ptr<platform::Thread> AcceptThread;
  std::atomic<int32_t> ReaderRun{kWorkerStopped};
  std::atomic<int32_t> AcceptRun{kWorkerStopped};
  platform::CriticalSection HandleLock;
  // The Windows Sockets number of the last failed operation; 0 after a close.
  std::atomic<int32_t> LastError{0};
  std::atomic<uint32_t> ReceiveBufferSize{0};
  // Guarded by QueueLock(): every insertion and removal happens under it.
  CLinkedList<ReceivedBlock*> ReceiveQueue;
  // The unread bytes of every queued block.
  std::atomic<uint32_t> QueuedBytes{0};
  // Datagrams dropped from the front of a full queue since the socket was made.
  std::atomic<uint64_t> DroppedDatagrams{0};

  // RemoteAddress: the connect target, the datagram destination, and where the acceptor
  // puts each client's address. LocalAddress: the bind address, and for datagram
  // sockets the sender of the last datagram. Both are copied under a lock.
  SocketAddressV4 RemoteAddress() const;
  void SetRemoteAddress(const SocketAddressV4& address);
  SocketAddressV4 LocalAddress() const;
  void SetLocalAddress(const SocketAddressV4& address);

  // The queue lock that this object's class shares with all objects of its class.
  platform::CriticalSection& QueueLock() const { return queueLock_; }

  // --- Queue consumption (owner's thread) --------------------------------------------
  // Takes up to out.size() bytes from the first queued block only, so a datagram is
  // never joined with the next; removes the block once it is used up. Returns the bytes
  // taken (0 when the queue is empty) and, when asked, the block's sender.
  std::size_t ReadQueued(std::span<uint8_t> out, uint32_t* sender = nullptr);
  // Removes the first queued block whole; null when the queue is empty.
  std::unique_ptr<ReceivedBlock> TakeBlock();
  uint32_t QueuedBlockCount() const;
  // Drops every queued block.
  void ClearQueue();

  // --- Workers -----------------------------------------------------------------------
  // Creates the reader or the acceptor, suspended or running. A worker that has left
  // its loop but not yet ended is waited for first. False while one runs (or another
  // thread made one meanwhile) or when no thread can be made.
  bool CreateReader(bool suspended);
  bool CreateAcceptor(bool suspended);
  // Lets a suspended worker run; false when there is none waiting.
  bool ResumeReader();
  bool ResumeAcceptor();
  // Closes the socket and ends the workers within their bounds; see above.
  void StopWorkers();

 protected:
  explicit SocketCore(platform::CriticalSection& queueLock);

  // Hooks run on the worker threads.
  virtual void OnDataQueued() {}
  // Accepted connection: true when the hook took the handle, false to have it closed.
  virtual bool OnAccept(SocketHandle client);
  virtual bool OnConnect(std::u16string_view host);
  virtual void OnClose(int32_t code);

  // The lifetime link between the object and its workers: a worker holds `mutex` while
  // it touches the object, and ends without touching it once `detached` is set.
  struct Link {
    std::mutex mutex;
    bool detached = false;
  };
  struct WorkerLock {
    std::unique_lock<std::mutex> lock;
    Link& link;
    bool Attached() const { return !link.detached; }
  };

  // What the concrete base does with `count` bytes just received into `buffer`: hand
  // them to its hooks, queue them, keep or drop the buffer. Runs with the link lock
  // held; calls hooks through CallHook and returns false once the object is let go.
  virtual bool HandleReceived(WorkerLock& worker, std::unique_ptr<uint8_t[]>& buffer,
                              uint32_t capacity, uint32_t count) = 0;

  // Runs a hook without the link lock; false when the object was let go meanwhile, in
  // which case the caller returns at once without touching the object.
  template <typename Hook>
  static bool CallHook(WorkerLock& worker, Hook&& hook) {
    worker.lock.unlock();
    hook();
    worker.lock.lock();
    return worker.Attached();
  }

  // Makes this object's handle of `type` for the owner's Create: refused with 10013 when
  // it has one already; `prepare` sets the options its kind needs, and the new handle
  // is closed again when that fails. LastError and false on failure.
  bool MakeHandle(platform::net::SocketType type, int (*prepare)(SocketHandle handle));
  // The checks and the bind shared by the sockets that bind a port on every interface
  // (the listener and the broadcast socket): a handle, not yet bound or connected
  // (10056), a port that fits in 16 bits (10022). LastError and false on failure.
  bool BindEveryInterface(uint32_t port, bool reuseAddress);

  // Appends one block to the queue under the queue lock.
  void QueueBlock(std::unique_ptr<uint8_t[]> buffer, uint32_t length, uint32_t sender);
  // Appends a copy of one datagram, in a buffer of its own size, to a queue that keeps
  // at most kMaxQueuedDatagrams: the oldest go first, counted in DroppedDatagrams.
  void QueueDatagram(const uint8_t* bytes, uint32_t length, uint32_t sender);
  // The shared part of Close: true when a handle was shut down and closed.
  bool CloseHandleNow();
  // The Close result of the secure classes: 0, or the last error as a result code.
  int32_t CloseResult(bool closed) const;
  // Starts a running reader unless one exists or is waiting to be resumed.
  void StartReaderIfIdle();
  // Signalled by StopWorkers, so a hook that waits (the accept hand-off) ends early.
  platform::Event& StopEvent() const { return *stopEvent_; }

 private:
  enum class Role { kReader, kAcceptor };
  // One worker's thread handle, its resumed flag, its run field and its stop bounds.
  struct WorkerSlot {
    std::unique_ptr<platform::Thread>& thread;
    bool& resumed;
    std::atomic<int32_t>& run;
    uint32_t waitMs;
    uint32_t waits;
  };
  WorkerSlot SlotOf(Role role);
  bool CreateWorker(Role role, bool suspended);
  bool ResumeWorker(Role role);
  void WaitForWorker(Role role);
  void ReleaseOwnThreadHandle(Role role);
  static uint32_t RunWorker(SocketCore* self, std::shared_ptr<Link> link, Role role);
  void RunReader(WorkerLock& worker);
  // A stream reader whose queue is full waits, without the link lock, until the owner
  // took some or the socket stops; false when the object was let go meanwhile.
  bool WaitForRoom(WorkerLock& worker);
  bool StreamQueueFull() const;
  void RunAcceptor(WorkerLock& worker);

  platform::CriticalSection& queueLock_;
  std::shared_ptr<Link> link_;
  platform::EventHandle stopEvent_;
  platform::EventHandle roomEvent_;  // signalled whenever blocks leave the queue
  mutable std::mutex addressLock_;
  SocketAddressV4 remoteAddress_{};
  SocketAddressV4 localAddress_{};
  std::mutex workerCreateLock_;
  bool readerResumed_ = false;  // under HandleLock
  bool acceptorResumed_ = false;
};

}  // namespace peer_transport
