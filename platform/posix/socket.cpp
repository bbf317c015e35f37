// Sockets on POSIX descriptors with Windows Sockets behaviour.
//
// Every handle is an entry in a table, keyed by a number that is never reused. A call
// holds a reference to its entry for as long as it runs, and the descriptor is closed
// only when the last reference goes, so a descriptor number cannot be handed to a new
// socket while another thread still uses it. Descriptors are non-blocking; a blocking
// call waits in poll() on its descriptor and on the entry's wake descriptor, which
// CloseSocket signals, so a close from another thread ends every wait at once.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/socket_address.h"
#include "common/socket_error.h"
#include "common/socket_handle_table.h"
#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/socket.h"
#include "platform/time.h"

namespace platform::net {

namespace detail {

// Must run directly after the failed call, since another system call in between could change
// errno.
int FailNative() { return Fail(TranslateNativeError(errno)); }

int ResolverError(int status) {
  switch (status) {
    case EAI_AGAIN: return kWsaTryAgain;
    case EAI_FAIL: return kWsaNoRecovery;
#ifdef EAI_NODATA
    // EAI_NODATA is an extension that not every netdb.h defines. Statuses without a case of their
    // own count as host not found.
    case EAI_NODATA: return kWsaNoData;
#endif
    case EAI_MEMORY: return kWsaNoBuffers;
    default: return kWsaHostNotFound;
  }
}

}  // namespace detail

namespace {

using detail::Fail;
using detail::FailNative;
using detail::Faulted;
using testing::Operation;

// What the threads using one socket share. The descriptors and `stream` are set before the entry
// enters the table and stay fixed, so they need no lock; the atomics may change while another
// thread is inside a call.
struct Entry {
  int descriptor = -1;
  int wake = -1;          // readable once the socket was closed
  int receiveWake = -1;   // readable once its receiving side was shut down
  bool stream = true;
  std::atomic<bool> closed{false};
  std::atomic<bool> receiveShut{false};
  std::atomic<bool> sendShut{false};
  std::atomic<bool> connected{false};
  std::atomic<uint32_t> receiveTimeoutMs{0};  // 0: wait without limit
  std::atomic<uint32_t> sendTimeoutMs{0};     // the same, for stream sends

  ~Entry() {
    if (descriptor >= 0) ::close(descriptor);
    if (wake >= 0) ::close(wake);
    if (receiveWake >= 0) ::close(receiveWake);
  }
};

detail::SocketHandleTable<Entry>& Handles() { return detail::SocketHandleTable<Entry>::Instance(); }

std::shared_ptr<Entry> Lookup(SocketHandle socket) { return Handles().Lookup(socket); }

std::shared_ptr<Entry> MakeEntry(int descriptor, bool stream) {
  auto entry = std::make_shared<Entry>();
  entry->descriptor = descriptor;
  entry->stream = stream;
  // Nothing reads these event descriptors, so after one write they stay readable: a single signal
  // ends the waits of all threads, and also a wait that begins just afterwards.
  entry->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  entry->receiveWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (entry->wake < 0 || entry->receiveWake < 0) return nullptr;
  // The current flags are read first so that adding O_NONBLOCK keeps the others. Blocking depends
  // on this mode: a call that slept in the kernel would not notice the wake descriptors.
  int flags = ::fcntl(descriptor, F_GETFL, 0);
  ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
  return entry;
}

// Waits until `events` are ready on the entry's descriptor. 1 ready (or, for a read,
// the receiving side shut down), 0 time-out, kSocketError (kWsaInterrupted) when the
// socket was closed meanwhile.
int WaitFor(Entry& entry, short events, uint32_t timeoutMs) {
  // The deadline is fixed once, so interrupted or fruitless polls do not lengthen the wait. Here 0
  // means no limit.
  uint64_t deadline = timeoutMs == 0 ? 0 : TickCount64() + timeoutMs;
  bool reading = (events & POLLIN) != 0;
  for (;;) {
    if (entry.closed.load()) return Fail(kWsaInterrupted);
    // Counts as ready so that the caller repeats its read, which then sees the flag itself and
    // reports the end.
    if (reading && entry.receiveShut.load()) return 1;
    pollfd fds[3] = {{entry.descriptor, events, 0}, {entry.wake, POLLIN, 0},
                     {entry.receiveWake, POLLIN, 0}};
    // A negative time-out makes poll wait without limit; with a limit, each round passes only the
    // time that is left.
    int wait = -1;
    if (timeoutMs != 0) {
      uint64_t now = TickCount64();
      if (now >= deadline) return 0;
      wait = static_cast<int>(std::min<uint64_t>(deadline - now, INT_MAX));
    }
    // Writers leave out the third descriptor: once the receiving side is shut down it stays
    // readable, and a writer would spin on it instead of sleeping.
    int ready = ::poll(fds, reading ? 3 : 2, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return FailNative();
    }
    // Closing is checked before readiness, so a socket that is closed and ready at once reports
    // kWsaInterrupted.
    if (entry.closed.load() || (fds[1].revents & POLLIN) != 0) return Fail(kWsaInterrupted);
    if (reading && entry.receiveShut.load()) return 1;
    // poll also reports errors and hang-ups that were not asked for. They count as ready, and the
    // caller's next system call brings out the actual error.
    if (ready > 0 && fds[0].revents != 0) return 1;
    if (ready == 0 && timeoutMs != 0) return 0;
  }
}

// Runs a non-blocking call until it stops saying "would block".
template <typename Call>
int Blocking(Entry& entry, short events, uint32_t timeoutMs, Call call) {
  // The call is tried before any wait, so it succeeds at once when data or space is there. `call`
  // must return a negative value with errno set on failure, and may run several times. The
  // time-out covers each wait, not the whole loop: if the socket was ready but another thread took
  // the data first, the next wait starts with the full time again.
  for (;;) {
    long result = call();
    if (result >= 0) return static_cast<int>(result);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return FailNative();
    int ready = WaitFor(entry, events, timeoutMs);
    if (ready < 0) return kSocketError;
    if (ready == 0) return Fail(kWsaTimedOut);
  }
}

int SetOption(SocketHandle socket, int level, int name, const void* value, socklen_t length) {
  if (Faulted(Operation::kSetOption)) return kSocketError;
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  if (::setsockopt(entry->descriptor, level, name, value, length) != 0) return FailNative();
  return 0;
}

int SetFlag(SocketHandle socket, int level, int name, bool on) {
  int value = on ? 1 : 0;
  return SetOption(socket, level, name, &value, sizeof value);
}

int WaitReady(SocketHandle socket, short events, uint32_t timeoutMs) {
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  // 0 has opposite meanings here and in WaitFor. For this caller it means look once without
  // sleeping, so that case is polled directly; 0xFFFFFFFF means no limit and is passed to WaitFor
  // as 0.
  if (timeoutMs == 0) {
    pollfd fd{entry->descriptor, events, 0};
    int ready = ::poll(&fd, 1, 0);
    return ready < 0 ? FailNative() : ready;
  }
  return WaitFor(*entry, events, timeoutMs == 0xFFFFFFFFu ? 0 : timeoutMs);
}

// The socket's own address or its peer's: getsockname or getpeername.
int AskAddress(SocketHandle socket, decltype(::getsockname)* ask, SocketAddressV4* address) {
  // Both functions have the same signature, so the caller picks one by pointer. *address is
  // written only on success.
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  sockaddr_in native{};
  socklen_t length = sizeof native;
  if (ask(entry->descriptor, reinterpret_cast<sockaddr*>(&native), &length) != 0) return FailNative();
  *address = detail::FromNative(native);
  return 0;
}

}  // namespace

// POSIX sockets need no start or stop, so both report success and keep no count.
int StartSockets() { return 0; }
int StopSockets() { return 0; }

SocketHandle Socket(SocketType type) {
  if (Faulted(Operation::kSocket)) return kInvalidSocket;
  bool stream = type == SocketType::kStream;
  int descriptor = ::socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC,
                            stream ? IPPROTO_TCP : IPPROTO_UDP);
  if (descriptor < 0) {
    FailNative();
    return kInvalidSocket;
  }
  std::shared_ptr<Entry> entry = MakeEntry(descriptor, stream);
  if (entry == nullptr) {
    ::close(descriptor);
    Fail(kWsaTooManySockets);
    return kInvalidSocket;
  }
  return Handles().Add(std::move(entry));
}

int CloseSocket(SocketHandle socket) {
  // Removing the entry first means later calls cannot find the handle, and a second close gets
  // kWsaNotSocket. Calls already running keep their own reference.
  std::shared_ptr<Entry> entry = Handles().Remove(socket);
  if (entry == nullptr) return Fail(kWsaNotSocket);
  // The flag is set before the wake, so a woken thread finds it.
  entry->closed.store(true);
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(entry->wake, &one, sizeof one);
  // The descriptor itself closes when the last call that still uses it returns.
  return 0;
}

int Shutdown(SocketHandle socket, ShutdownHow how) {
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  int native = how == ShutdownHow::kReceive ? SHUT_RD : how == ShutdownHow::kSend ? SHUT_WR : SHUT_RDWR;
  // On an unconnected datagram socket Linux reports ENOTCONN but still ends the reads
  // that wait on it, as Windows does.
  int result = ::shutdown(entry->descriptor, native);
  // Saved now because the write to the wake descriptor below may change errno.
  int error = errno;
  uint64_t one = 1;
  if (how != ShutdownHow::kSend) {
    // Set even when shutdown failed, so waiting reads end on an unconnected datagram socket too;
    // the error is still returned at the end.
    entry->receiveShut.store(true);
    [[maybe_unused]] ssize_t written = ::write(entry->receiveWake, &one, sizeof one);
  }
  if (how != ShutdownHow::kReceive) entry->sendShut.store(true);
  if (result != 0) return Fail(TranslateNativeError(error));
  return 0;
}

int Bind(SocketHandle socket, const SocketAddressV4& address) {
  if (Faulted(Operation::kBind)) return kSocketError;
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  sockaddr_in native = detail::ToNative(address);
  if (::bind(entry->descriptor, reinterpret_cast<sockaddr*>(&native), sizeof native) != 0) {
    return FailNative();
  }
  return 0;
}

int Listen(SocketHandle socket, int backlog) {
  if (Faulted(Operation::kListen)) return kSocketError;
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  if (!entry->stream) return Fail(kWsaOperationNotSupported);
  if (::listen(entry->descriptor, backlog) != 0) return FailNative();
  return 0;
}

SocketHandle Accept(SocketHandle socket, SocketAddressV4* peer) {
  if (Faulted(Operation::kAccept)) return kInvalidSocket;
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kInvalidSocket;
  sockaddr_in native{};
  // The 0 means no limit: a receive time-out set on the listening socket does not apply to Accept.
  // Closing that socket from another thread ends the wait.
  int client = Blocking(*entry, POLLIN, 0, [&] {
    // Reset for each attempt, because accept4 overwrites it with the size of the address.
    socklen_t length = sizeof native;
    return static_cast<long>(::accept4(entry->descriptor, reinterpret_cast<sockaddr*>(&native),
                                       &length, SOCK_CLOEXEC));
  });
  if (client < 0) return kInvalidSocket;
  std::shared_ptr<Entry> accepted = MakeEntry(client, true);
  if (accepted == nullptr) {
    ::close(client);
    Fail(kWsaTooManySockets);
    return kInvalidSocket;
  }
  // Lets Send keep kWsaConnectionReset when this peer goes away. The new entry starts with
  // time-outs of 0 and takes none from the listener.
  accepted->connected.store(true);
  if (peer != nullptr) *peer = detail::FromNative(native);
  return Handles().Add(std::move(accepted));
}

int Connect(SocketHandle socket, const SocketAddressV4& address, uint32_t timeoutMs) {
  if (Faulted(Operation::kConnect)) return kSocketError;
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  sockaddr_in native = detail::ToNative(address);
  if (::connect(entry->descriptor, reinterpret_cast<sockaddr*>(&native), sizeof native) == 0) {
    entry->connected.store(true);
    return 0;
  }
  // An interrupted connect carries on in the background just like one in progress, so both go on
  // to wait for the outcome.
  if (errno != EINPROGRESS && errno != EINTR) return FailNative();
  const int ready = WaitFor(*entry, POLLOUT, timeoutMs);
  if (ready < 0) return kSocketError;
  if (ready == 0) return Fail(kWsaTimedOut);
  // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded. A
  // time-out of 0 waited without limit, and after kWsaTimedOut the handle is still open.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(entry->descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return FailNative();
  if (error != 0) return Fail(TranslateNativeError(error));
  entry->connected.store(true);
  return 0;
}

int Send(SocketHandle socket, const void* data, std::size_t length) {
  if (Faulted(Operation::kSend)) return kSocketError;
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  // The count is returned as an int, so a longer request is refused before anything is sent.
  if (length > INT_MAX) return Fail(kWsaMessageSize);
  if (entry->sendShut.load()) return Fail(kWsaShutdown);
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::size_t sent = 0;
  // Repeats until all bytes are accepted: if 1000 are asked for and the kernel takes 600, the next
  // round sends 400 from offset 600. The time-out applies to each round, and after a failure the
  // bytes already sent are not reported.
  while (sent < length) {
    int count = Blocking(*entry, POLLOUT, entry->sendTimeoutMs.load(), [&] {
      return static_cast<long>(::send(entry->descriptor, bytes + sent, length - sent, MSG_NOSIGNAL));
    });
    if (count < 0) {
      // Linux says EPIPE both for a socket that never connected and for one whose peer
      // went away; Windows tells them apart.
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
  // Waits without limit; the send time-out is not used here. The datagram goes out in one call, so
  // there is no loop over a remainder.
  return Blocking(*entry, POLLOUT, 0, [&] {
    return static_cast<long>(::sendto(entry->descriptor, data, length, MSG_NOSIGNAL,
                                      reinterpret_cast<sockaddr*>(&native), sizeof native));
  });
}

int Recv(SocketHandle socket, void* buffer, std::size_t capacity) {
  if (Faulted(Operation::kRecv)) return kSocketError;
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  // Reading less than the buffer holds is normal, so a large capacity is cut to what the int
  // result can express rather than refused.
  if (capacity > INT_MAX) capacity = INT_MAX;
  return Blocking(*entry, POLLIN, entry->receiveTimeoutMs.load(), [&]() -> long {
    // Checked inside the call because it runs again after WaitFor reports the shutdown. Otherwise
    // a recv that still says "would block" would send the loop round without a pause. From then on
    // the result is 0, even with data queued.
    if (entry->receiveShut.load()) return 0;
    return ::recv(entry->descriptor, buffer, capacity, 0);
  });
}

int RecvFrom(SocketHandle socket, void* buffer, std::size_t capacity, SocketAddressV4* sender) {
  if (Faulted(Operation::kRecv)) return kSocketError;
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  if (capacity > INT_MAX) capacity = INT_MAX;
  sockaddr_in native{};
  // Tells a shutdown from an empty datagram, as both give a count of 0. Only the datagram fills in
  // the sender.
  bool shut = false;
  int count = Blocking(*entry, POLLIN, entry->receiveTimeoutMs.load(), [&]() -> long {
    if (entry->receiveShut.load()) {
      shut = true;
      return 0;
    }
    socklen_t length = sizeof native;
    // MSG_TRUNC reports the datagram's full size, so a datagram larger than the buffer
    // fails with WSAEMSGSIZE as on Windows instead of passing silently as a short one.
    return static_cast<long>(::recvfrom(entry->descriptor, buffer, capacity, MSG_TRUNC,
                                        reinterpret_cast<sockaddr*>(&native), &length));
  });
  if (count < 0) return kSocketError;
  if (shut) return 0;
  if (sender != nullptr) *sender = detail::FromNative(native);
  // With a capacity of 512 and a datagram of 700 bytes, count is 700 and the call fails, though
  // the buffer holds the first 512 bytes and the sender is already set.
  if (static_cast<std::size_t>(count) > capacity) return Fail(kWsaMessageSize);
  return count;
}

int WaitReadable(SocketHandle socket, uint32_t timeoutMs) { return WaitReady(socket, POLLIN, timeoutMs); }

int WaitWritable(SocketHandle socket, uint32_t timeoutMs) { return WaitReady(socket, POLLOUT, timeoutMs); }

int SetNoDelay(SocketHandle socket, bool on) { return SetFlag(socket, IPPROTO_TCP, TCP_NODELAY, on); }

int SetLingerOff(SocketHandle socket) {
  // With lingering off, close returns at once and the kernel still tries to deliver unsent data in
  // the background.
  linger value{0, 0};
  return SetOption(socket, SOL_SOCKET, SO_LINGER, &value, sizeof value);
}

int SetBroadcast(SocketHandle socket, bool on) { return SetFlag(socket, SOL_SOCKET, SO_BROADCAST, on); }

int SetReuseAddress(SocketHandle socket, bool on) { return SetFlag(socket, SOL_SOCKET, SO_REUSEADDR, on); }

int SetReceiveTimeout(SocketHandle socket, uint32_t timeoutMs) {
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  // Kept in the entry rather than set with SO_RCVTIMEO, which has no effect on a non-blocking
  // descriptor. A receive reads it once at its start, so a change does not reach one that is
  // already waiting.
  entry->receiveTimeoutMs.store(timeoutMs);
  return 0;
}

int SetSendTimeout(SocketHandle socket, uint32_t timeoutMs) {
  std::shared_ptr<Entry> entry = Lookup(socket);
  if (entry == nullptr) return kSocketError;
  // Send reads this afresh for each round, so a change during a long send counts from its next
  // round.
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
