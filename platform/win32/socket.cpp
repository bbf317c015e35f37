// Sockets on Winsock handles with the behaviour the portable interface promises.
//
// Every handle is an entry in a table, keyed by a number that is never reused (Winsock
// hands a closed socket's value to the next one). A call holds a reference to its entry
// for as long as it runs, and the Winsock socket is closed only when the last reference
// goes, so a late call can never reach a newer socket.
//
// Winsock's own blocking calls do not wake as the interface promises (under Wine a
// close from another thread ends a blocked recv with WSAEINVAL and a blocked accept
// with ERROR_OPERATION_ABORTED, and a shutdown leaves a blocked recv waiting), so every
// socket is non-blocking: WSAEventSelect ties it to one event, and a call that would
// block waits on that event and on the entry's wake event, which CloseSocket sets.
//
// Several threads may wait on one socket (one receives while another sends), but
// WSAEnumNetworkEvents resets the shared event: a thread that takes the events would
// swallow the signal another is about to wait for. So the takes are counted under the
// entry's lock, every waiter compares the count with the one it saw before its call,
// and a thread whose take found something sets the private event of each other waiter.
// A waiter never trusts which events it saw: it retries its call, because FD_READ,
// FD_ACCEPT and FD_WRITE are only recorded again after the call that re-enables them.
//
// FD_ACCEPT needs more than that. Windows records it again after any accept, even one
// that fails; Wine only after an accept that returns a connection. And Wine can record
// FD_ACCEPT for a connection an accept already took, when the two meet inside it: the
// next accept fails with WSAEWOULDBLOCK, and no later connection is ever recorded. So
// once a take found FD_ACCEPT that no accepted connection answered, waits on that socket
// look again with accept on their own until one does.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <vector>

#include "common/socket_address.h"
#include "common/socket_error.h"
#include "common/socket_handle_table.h"
#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/socket.h"

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace platform::net {

namespace detail {

int FailNative() { return Fail(::WSAGetLastError()); }

// The EAI_ numbers are Windows Sockets numbers already, but for the one of memory.
int ResolverError(int status) { return status == EAI_MEMORY ? kWsaNoBuffers : status; }

}  // namespace detail

namespace {

using detail::Fail;
using detail::FailNative;
using detail::Faulted;
using testing::Operation;

constexpr long kNetworkEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
constexpr int kConnectPending = -1;
// A wait for writability looks again this often: Winsock records FD_WRITE only after a
// send failed with WSAEWOULDBLOCK, so a send that filled the buffer without failing is
// never followed by one.
constexpr uint32_t kWritableRecheckMs = 100;
// How often a wait looks again while an FD_ACCEPT is unanswered (see the top).
constexpr uint32_t kAcceptRecheckMs = 100;
constexpr uint64_t kNoDeadline = 0;

// Winsock starts the first time a call needs it and is never cleaned up while the
// process runs: another library in the process may use it as well, and the posix
// backend needs no start at all, so callers do not always start it.
int EnsureStarted() {
  static std::mutex startMutex;
  static std::atomic<bool> started{false};
  if (started.load(std::memory_order_acquire)) return 0;
  std::lock_guard lock(startMutex);
  if (started.load(std::memory_order_relaxed)) return 0;
  WSADATA data{};
  int status = ::WSAStartup(MAKEWORD(2, 2), &data);
  if (status != 0) return status;
  if (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2) {
    ::WSACleanup();
    return WSAVERNOTSUPPORTED;
  }
  started.store(true, std::memory_order_release);
  return 0;
}

// The private events of waiting threads, each set when another thread took network
// events of the socket its owner waits on. A wait takes one and gives it back, so there
// are never more than the waits that ever ran at the same time. (A thread_local event
// needs a destructor at thread exit, which mingw-w64 runs under the loader lock; with
// one, test processes under Wine hung now and then.)
class WaiterEvents {
 public:
  HANDLE Take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        HANDLE event = free_.back();
        free_.pop_back();
        return event;
      }
    }
    return ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  void Give(HANDLE event) {
    std::lock_guard lock(mutex_);
    free_.push_back(event);
  }

 private:
  std::mutex mutex_;
  std::vector<HANDLE> free_;
};

WaiterEvents& Waiters() {
  static WaiterEvents* events = new WaiterEvents;  // never destroyed: threads may outlive main
  return *events;
}

struct Entry {
  SOCKET socket = INVALID_SOCKET;
  WSAEVENT network = WSA_INVALID_EVENT;  // set by Winsock when a selected event is recorded
  HANDLE wake = nullptr;                 // set once the socket was closed; never reset
  bool stream = true;
  std::atomic<bool> closed{false};
  std::atomic<bool> receiveShut{false};
  std::atomic<bool> sendShut{false};
  std::atomic<bool> connected{false};
  std::atomic<uint32_t> receiveTimeoutMs{0};  // 0: wait without limit
  std::atomic<uint32_t> sendTimeoutMs{0};     // the same, for stream sends

  std::mutex eventMutex;
  // Guarded by eventMutex: how often a take found events (or a shutdown changed what a
  // call returns), the private events of the threads that wait, and how the last
  // connect attempt ended (FD_CONNECT is recorded once).
  std::atomic<uint64_t> generation{0};
  std::vector<HANDLE> waiters;
  int connectResult = kConnectPending;
  // Also guarded by eventMutex: how many takes found FD_ACCEPT, and how many of those
  // had been taken when an accept that returned a connection began. While they differ,
  // FD_ACCEPT may never be recorded again.
  uint64_t acceptsTaken = 0;
  uint64_t acceptsAnswered = 0;

  Entry() = default;
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  ~Entry() {
    if (socket != INVALID_SOCKET) ::closesocket(socket);
    if (network != WSA_INVALID_EVENT) ::WSACloseEvent(network);
    if (wake != nullptr) ::CloseHandle(wake);
  }
};

detail::SocketHandleTable<Entry>& Handles() { return detail::SocketHandleTable<Entry>::Instance(); }

std::shared_ptr<Entry> Lookup(SocketHandle socket) { return Handles().Lookup(socket); }

// Takes the socket over (the entry closes it) and prepares it for the waits; nullptr
// when that fails.
std::shared_ptr<Entry> MakeEntry(SOCKET socket, bool stream) {
  auto entry = std::make_shared<Entry>();
  entry->socket = socket;
  entry->stream = stream;
  entry->network = ::WSACreateEvent();
  entry->wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (entry->network == WSA_INVALID_EVENT || entry->wake == nullptr) return nullptr;
  // This also makes the socket non-blocking. An accepted socket inherits the listener's
  // selection; selecting again gives it its own event.
  if (::WSAEventSelect(socket, entry->network, kNetworkEvents) != 0) return nullptr;
  if (!stream) {
    // Windows reports the port-unreachable answer to an earlier datagram as a failed
    // receive (WSAECONNRESET); POSIX keeps it away from unconnected sockets.
    BOOL report = FALSE;
    DWORD returned = 0;
    ::WSAIoctl(socket, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
  }
  return entry;
}

// Takes the network events Winsock recorded (which resets the socket's event) and, when
// there were any, tells the other waiters to look again. Holds eventMutex.
void TakeNetworkEvents(Entry& entry, HANDLE self) {
  WSANETWORKEVENTS events{};
  if (::WSAEnumNetworkEvents(entry.socket, entry.network, &events) != 0) {
    // Without a take the event would stay set and the waits would spin; the calls that
    // follow report what went wrong.
    ::WSAResetEvent(entry.network);
    events.lNetworkEvents = FD_READ;
  }
  if (events.lNetworkEvents == 0) return;
  if ((events.lNetworkEvents & FD_CONNECT) != 0) {
    entry.connectResult = events.iErrorCode[FD_CONNECT_BIT];
  }
  if ((events.lNetworkEvents & FD_ACCEPT) != 0) ++entry.acceptsTaken;
  entry.generation.fetch_add(1);
  for (HANDLE waiter : entry.waiters) {
    if (waiter != self) ::SetEvent(waiter);
  }
}

// Tells every waiter that what its call returns may have changed.
void WakeWaiters(Entry& entry) {
  std::lock_guard lock(entry.eventMutex);
  entry.generation.fetch_add(1);
  for (HANDLE waiter : entry.waiters) ::SetEvent(waiter);
}

uint64_t DeadlineAfter(uint32_t timeoutMs) {
  return timeoutMs == 0 ? kNoDeadline : ::GetTickCount64() + timeoutMs;
}

// Waits until the entry's network events moved on from `seen`, the generation read
// before the call that would have blocked. 1 moved on (or, for a read, the receiving
// side was shut down; or `recheckMs` passed, or kAcceptRecheckMs while an FD_ACCEPT is
// unanswered), 0 the deadline passed, kSocketError (kWsaInterrupted) when the socket
// was closed meanwhile.
int WaitFor(Entry& entry, bool reading, uint64_t seen, uint64_t deadline, uint32_t recheckMs = INFINITE) {
  HANDLE self = Waiters().Take();
  if (self == nullptr) return Fail(kWsaNoBuffers);
  {
    std::lock_guard lock(entry.eventMutex);
    entry.waiters.push_back(self);
  }
  struct Leave {
    Entry& entry;
    HANDLE self;
    ~Leave() {
      {
        std::lock_guard lock(entry.eventMutex);
        entry.waiters.erase(std::find(entry.waiters.begin(), entry.waiters.end(), self));
      }
      Waiters().Give(self);
    }
  } leave{entry, self};

  for (;;) {
    DWORD recheck = recheckMs;
    {
      // A change after this reset sets `self` again, so nothing slips between the look
      // and the wait.
      std::lock_guard lock(entry.eventMutex);
      ::ResetEvent(self);
      if (entry.closed.load()) return Fail(kWsaInterrupted);
      if (reading && entry.receiveShut.load()) return 1;
      TakeNetworkEvents(entry, self);
      if (entry.generation.load() != seen) return 1;
      if (entry.acceptsTaken != entry.acceptsAnswered) recheck = std::min<DWORD>(recheck, kAcceptRecheckMs);
    }
    DWORD wait = recheck;
    if (deadline != kNoDeadline) {
      uint64_t now = ::GetTickCount64();
      if (now >= deadline) return 0;
      wait = static_cast<DWORD>(std::min<uint64_t>({deadline - now, wait, INFINITE - 1}));
    }
    HANDLE handles[3] = {entry.wake, entry.network, self};
    DWORD result = ::WaitForMultipleObjects(3, handles, FALSE, wait);
    if (result == WAIT_OBJECT_0) return Fail(kWsaInterrupted);
    if (result == WAIT_FAILED) return Fail(static_cast<int>(::GetLastError()));
    if (result == WAIT_TIMEOUT && recheck != INFINITE) {
      if (deadline == kNoDeadline || ::GetTickCount64() < deadline) return 1;
    }
  }
}

// A Winsock call's count, or the error negated, read before anything else can change it.
int Outcome(int result) { return result >= 0 ? result : -::WSAGetLastError(); }

// Runs a non-blocking call until it stops failing with WSAEWOULDBLOCK. The call returns
// a count, or an error number negated.
template <typename Call>
int Blocking(Entry& entry, bool reading, uint32_t timeoutMs, Call call) {
  uint64_t deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    uint64_t seen = entry.generation.load();
    int result = call();
    if (result >= 0) return result;
    if (result != -WSAEWOULDBLOCK) return Fail(-result);
    int ready = WaitFor(entry, reading, seen, deadline);
    if (ready < 0) return kSocketError;
    if (ready == 0) return Fail(kWsaTimedOut);
  }
}

// 1 when select() finds the socket readable (or writable) now, else 0.
int ReadyNow(Entry& entry, bool reading) {
  fd_set ready{};
  ready.fd_count = 1;
  ready.fd_array[0] = entry.socket;
  // A failed connect shows only here, and a poll reports it as ready as well.
  fd_set failed = ready;
  timeval zero{0, 0};
  int count = ::select(0, reading ? &ready : nullptr, reading ? nullptr : &ready, &failed, &zero);
  if (count == SOCKET_ERROR) return FailNative();
  return count > 0 ? 1 : 0;
}

int WaitReady(SocketHandle socket, bool reading, uint32_t timeoutMs) {
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  if (timeoutMs == 0) return ReadyNow(*entry, reading);
  uint64_t deadline = DeadlineAfter(timeoutMs == INFINITE ? 0 : timeoutMs);
  for (;;) {
    if (reading && entry->receiveShut.load()) return 1;
    uint64_t seen = entry->generation.load();
    int ready = ReadyNow(*entry, reading);
    if (ready != 0) return ready;
    ready = WaitFor(*entry, reading, seen, deadline, reading ? INFINITE : kWritableRecheckMs);
    if (ready <= 0) return ready;
  }
}

int SetOption(SocketHandle socket, int level, int name, const void* value, int length) {
  if (Faulted(Operation::kSetOption)) return kSocketError;
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  if (::setsockopt(entry->socket, level, name, static_cast<const char*>(value), length) != 0) {
    return FailNative();
  }
  return 0;
}

int SetFlag(SocketHandle socket, int level, int name, bool on) {
  BOOL value = on ? TRUE : FALSE;
  return SetOption(socket, level, name, &value, sizeof value);
}

// The socket's own address or its peer's: getsockname or getpeername.
int AskAddress(SocketHandle socket, decltype(::getsockname)* ask, SocketAddressV4* address) {
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  sockaddr_in native{};
  int length = sizeof native;
  if (ask(entry->socket, reinterpret_cast<sockaddr*>(&native), &length) != 0) return FailNative();
  *address = detail::FromNative(native);
  return 0;
}

// A socket that no child process inherits, as the posix backend opens them.
SOCKET OpenNative(bool stream) {
  int type = stream ? SOCK_STREAM : SOCK_DGRAM;
  int protocol = stream ? IPPROTO_TCP : IPPROTO_UDP;
  SOCKET socket = ::WSASocketW(AF_INET, type, protocol, nullptr, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
    // Systems before Windows 7 SP1 do not know the flag.
    socket = ::WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (socket != INVALID_SOCKET) {
      ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    }
  }
  return socket;
}

}  // namespace

int StartSockets() { return EnsureStarted(); }

// Winsock stays started: see EnsureStarted.
int StopSockets() { return 0; }

SocketHandle Socket(SocketType type) {
  if (Faulted(Operation::kSocket)) return kInvalidSocket;
  if (int status = EnsureStarted(); status != 0) {
    Fail(status);
    return kInvalidSocket;
  }
  bool stream = type == SocketType::kStream;
  SOCKET native = OpenNative(stream);
  if (native == INVALID_SOCKET) {
    FailNative();
    return kInvalidSocket;
  }
  std::shared_ptr<Entry> entry = MakeEntry(native, stream);
  if (entry == nullptr) {
    Fail(kWsaTooManySockets);
    return kInvalidSocket;
  }
  return Handles().Add(std::move(entry));
}

int CloseSocket(SocketHandle socket) {
  std::shared_ptr<Entry> entry = Handles().Remove(socket);
  if (entry == nullptr) return Fail(kWsaNotSocket);
  entry->closed.store(true);
  ::SetEvent(entry->wake);
  // The Winsock socket itself closes when the last call that still uses it returns.
  return 0;
}

int Shutdown(SocketHandle socket, ShutdownHow how) {
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  int native = how == ShutdownHow::kReceive ? SD_RECEIVE : how == ShutdownHow::kSend ? SD_SEND : SD_BOTH;
  // An unconnected socket may refuse the shutdown, yet the reads that wait on it end as
  // the interface promises.
  int result = ::shutdown(entry->socket, native);
  int error = ::WSAGetLastError();
  if (how != ShutdownHow::kSend) entry->receiveShut.store(true);
  if (how != ShutdownHow::kReceive) entry->sendShut.store(true);
  WakeWaiters(*entry);
  if (result != 0) return Fail(error);
  return 0;
}

int Bind(SocketHandle socket, const SocketAddressV4& address) {
  if (Faulted(Operation::kBind)) return kSocketError;
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  sockaddr_in native = detail::ToNative(address);
  if (::bind(entry->socket, reinterpret_cast<sockaddr*>(&native), sizeof native) != 0) {
    return FailNative();
  }
  return 0;
}

int Listen(SocketHandle socket, int backlog) {
  if (Faulted(Operation::kListen)) return kSocketError;
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  if (!entry->stream) return Fail(kWsaOperationNotSupported);
  if (::listen(entry->socket, backlog) != 0) return FailNative();
  return 0;
}

SocketHandle Accept(SocketHandle socket, SocketAddressV4* peer) {
  if (Faulted(Operation::kAccept)) return kInvalidSocket;
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kInvalidSocket;
  sockaddr_in native{};
  SOCKET client = INVALID_SOCKET;
  int result = Blocking(*entry, true, 0, [&]() -> int {
    // A shut-down listener takes no more connections, as on POSIX; Winsock would go on.
    if (entry->receiveShut.load()) return -WSAEINVAL;
    uint64_t taken = 0;
    {
      std::lock_guard lock(entry->eventMutex);
      taken = entry->acceptsTaken;
    }
    int length = sizeof native;
    client = ::accept(entry->socket, reinterpret_cast<sockaddr*>(&native), &length);
    if (client == INVALID_SOCKET) return -::WSAGetLastError();
    // The FD_ACCEPTs taken before this accept began are answered; one taken while it ran
    // may have come after the connection it took, and stays unanswered.
    std::lock_guard lock(entry->eventMutex);
    entry->acceptsAnswered = std::max(entry->acceptsAnswered, taken);
    return 0;
  });
  if (result < 0) return kInvalidSocket;
  ::SetHandleInformation(reinterpret_cast<HANDLE>(client), HANDLE_FLAG_INHERIT, 0);
  std::shared_ptr<Entry> accepted = MakeEntry(client, true);
  if (accepted == nullptr) {
    Fail(kWsaTooManySockets);
    return kInvalidSocket;
  }
  accepted->connected.store(true);
  if (peer != nullptr) *peer = detail::FromNative(native);
  return Handles().Add(std::move(accepted));
}

int Connect(SocketHandle socket, const SocketAddressV4& address, uint32_t timeoutMs) {
  if (Faulted(Operation::kConnect)) return kSocketError;
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  sockaddr_in native = detail::ToNative(address);
  {
    std::lock_guard lock(entry->eventMutex);
    entry->connectResult = kConnectPending;
  }
  if (::connect(entry->socket, reinterpret_cast<sockaddr*>(&native), sizeof native) == 0) {
    entry->connected.store(true);
    return 0;
  }
  if (::WSAGetLastError() != WSAEWOULDBLOCK) return FailNative();
  // The outcome arrives as FD_CONNECT, which the takes keep in the entry.
  int result = Blocking(*entry, false, timeoutMs, [&]() -> int {
    std::lock_guard lock(entry->eventMutex);
    int outcome = entry->connectResult;
    return outcome == kConnectPending ? -WSAEWOULDBLOCK : -outcome;
  });
  if (result < 0) return kSocketError;
  entry->connected.store(true);
  return 0;
}

int Send(SocketHandle socket, const void* data, std::size_t length) {
  if (Faulted(Operation::kSend)) return kSocketError;
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  if (length > INT_MAX) return Fail(kWsaMessageSize);
  if (entry->sendShut.load()) return Fail(kWsaShutdown);
  const char* bytes = static_cast<const char*>(data);
  std::size_t sent = 0;
  while (sent < length) {
    int count = Blocking(*entry, false, entry->sendTimeoutMs.load(), [&]() -> int {
      if (entry->sendShut.load()) return -WSAESHUTDOWN;
      return Outcome(::send(entry->socket, bytes + sent, static_cast<int>(length - sent), 0));
    });
    if (count < 0) {
      // Wine says WSAECONNRESET for a socket that never connected; Windows and the
      // posix backend say WSAENOTCONN.
      if (entry->stream && !entry->connected.load() && LastSocketError() == kWsaConnectionReset) {
        SetLastSocketError(kWsaNotConnected);
      }
      return kSocketError;
    }
    sent += static_cast<std::size_t>(count);
  }
  return static_cast<int>(sent);
}

int SendTo(SocketHandle socket, const void* data, std::size_t length,
           const SocketAddressV4& destination) {
  if (Faulted(Operation::kSendTo)) return kSocketError;
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  if (length > INT_MAX) return Fail(kWsaMessageSize);
  sockaddr_in native = detail::ToNative(destination);
  return Blocking(*entry, false, 0, [&]() -> int {
    return Outcome(::sendto(entry->socket, static_cast<const char*>(data), static_cast<int>(length), 0,
                            reinterpret_cast<sockaddr*>(&native), sizeof native));
  });
}

int Recv(SocketHandle socket, void* buffer, std::size_t capacity) {
  if (Faulted(Operation::kRecv)) return kSocketError;
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  if (capacity > INT_MAX) capacity = INT_MAX;
  return Blocking(*entry, true, entry->receiveTimeoutMs.load(), [&]() -> int {
    if (entry->receiveShut.load()) return 0;
    return Outcome(::recv(entry->socket, static_cast<char*>(buffer), static_cast<int>(capacity), 0));
  });
}

int RecvFrom(SocketHandle socket, void* buffer, std::size_t capacity, SocketAddressV4* sender) {
  if (Faulted(Operation::kRecv)) return kSocketError;
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  if (capacity > INT_MAX) capacity = INT_MAX;
  sockaddr_in native{};
  bool shut = false;
  bool truncated = false;
  int count = Blocking(*entry, true, entry->receiveTimeoutMs.load(), [&]() -> int {
    if (entry->receiveShut.load()) {
      shut = true;
      return 0;
    }
    int length = sizeof native;
    int received = Outcome(::recvfrom(entry->socket, static_cast<char*>(buffer), static_cast<int>(capacity),
                                      0, reinterpret_cast<sockaddr*>(&native), &length));
    // Windows fails a datagram larger than the buffer with WSAEMSGSIZE and drops the
    // rest, as the interface promises; the sender is known all the same.
    if (received == -WSAEMSGSIZE) {
      truncated = true;
      return 0;
    }
    return received;
  });
  if (count < 0) return kSocketError;
  if (shut) return 0;
  if (sender != nullptr) *sender = detail::FromNative(native);
  if (truncated) return Fail(kWsaMessageSize);
  return count;
}

int WaitReadable(SocketHandle socket, uint32_t timeoutMs) { return WaitReady(socket, true, timeoutMs); }

int WaitWritable(SocketHandle socket, uint32_t timeoutMs) { return WaitReady(socket, false, timeoutMs); }

int SetNoDelay(SocketHandle socket, bool on) { return SetFlag(socket, IPPROTO_TCP, TCP_NODELAY, on); }

int SetLingerOff(SocketHandle socket) {
  linger value{0, 0};
  return SetOption(socket, SOL_SOCKET, SO_LINGER, &value, sizeof value);
}

int SetBroadcast(SocketHandle socket, bool on) { return SetFlag(socket, SOL_SOCKET, SO_BROADCAST, on); }

int SetReuseAddress(SocketHandle socket, bool on) {
  // The posix backend asks for SO_REUSEADDR so that a listener binds again over
  // connections still waiting out their close, while a port another socket listens on
  // stays refused. Windows binds over those connections anyway, and its SO_REUSEADDR
  // would take the port from the other listener; SO_EXCLUSIVEADDRUSE keeps the refusal
  // even against a thief that asks for reuse. Datagram sockets share a port with
  // SO_REUSEADDR on both systems.
  std::shared_ptr<Entry> entry = Handles().Find(socket);
  bool stream = entry == nullptr || entry->stream;
  return SetFlag(socket, SOL_SOCKET, stream ? SO_EXCLUSIVEADDRUSE : SO_REUSEADDR, on);
}

int SetReceiveTimeout(SocketHandle socket, uint32_t timeoutMs) {
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  entry->receiveTimeoutMs.store(timeoutMs);
  return 0;
}

int SetSendTimeout(SocketHandle socket, uint32_t timeoutMs) {
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  entry->sendTimeoutMs.store(timeoutMs);
  return 0;
}

int GetPeerName(SocketHandle socket, SocketAddressV4* peer) {
  return AskAddress(socket, ::getpeername, peer);
}

int GetSockName(SocketHandle socket, SocketAddressV4* local) {
  return AskAddress(socket, ::getsockname, local);
}

}  // namespace platform::net
