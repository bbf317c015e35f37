/*
 * Connects to a host by name or numeric address and filters received data through hooks before it
 * is queued. Create must come first, as Connect needs its handle; a successful stream Connect
 * starts the reader in SocketCore. That reader passes its blocks to HandleReceived, which decrypts
 * them in secure mode, offers them to OnReceive and queues what no hook took. The hooks here do
 * nothing, so derived classes supply the real work.
 */
#include "peer_transport/ce_secure_socket.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/text.h"

namespace peer_transport {

namespace net = platform::net;

// Sockets of this class share one queue lock. As a function static it is built on first use, so it
// exists before the base constructor stores a reference to it.
platform::CriticalSection& CCESecureSocket::ClassQueueLock() {
  static platform::CriticalSection lock;
  return lock;
}

CCESecureSocket::CCESecureSocket() : SocketCore(ClassQueueLock()) {}

// Workers must end while this class's overrides still exist; in the base destructor their virtual
// calls would no longer reach them.
CCESecureSocket::~CCESecureSocket() { StopWorkers(); }

bool CCESecureSocket::Create() {
  // Lingering off: a close returns at once and the system sends what is left.
  if (!MakeHandle(net::SocketType::kStream, [](SocketHandle handle) { return net::SetLingerOff(handle); })) {
    return false;
  }
  ReceiveBufferSize = kOutgoingTcpBufferSize;
  ClearQueue();
  Kind = kKindStream;
  State = kStateCreated;
  return true;
}

bool CCESecureSocket::Connect(std::u16string_view host, uint32_t port) {
  if (!SocketsReady) return false;
  if (Handle == net::kInvalidSocket) {
    LastError = platform::kWsaNotSocket;
    return false;
  }
  const int32_t kind = Kind;
  const int32_t state = State;
  // A stream connects once, from the created state. Other kinds may connect again while connected,
  // since that only replaces the remote address.
  if ((kind == kKindStream && state > kStateCreated) || (kind != kKindStream && state > kStateConnected)) {
    LastError = platform::kWsaIsConnected;
    return false;
  }
  if (port > kMaximumPort) {
    LastError = platform::kWsaInvalidArgument;
    return false;
  }
  // Without a NUL, find returns npos and the minimum falls back to the length limit.
  const std::u16string_view cut = host.substr(0, std::min(host.find(u'\0'), kMaximumHostText));
  const std::string narrow = platform::Utf16ToNarrow(cut);
  uint32_t address = 0;
  if (!net::ParseAddress(narrow, &address)) {
    std::vector<uint32_t> addresses;
    const int error = net::ResolveIPv4(narrow, &addresses);
    if (error != 0 || addresses.empty()) {
      LastError = error != 0 ? error : platform::kWsaHostNotFound;
      return false;
    }
    address = addresses.front();
  }
  const SocketAddressV4 target = net::MakeSocketAddress(address, static_cast<uint16_t>(port));
  SetRemoteAddress(target);

  if (kind != kKindStream) {
    PeerKnown = true;
    State = kStateConnected;
    return true;
  }
  if (net::Connect(Handle, target, ConnectTimeoutMs.load()) != 0) {
    LastError = net::LastSocketError();
    return false;
  }
  PeerAddress = address;
  State = kStateConnected;
  // The hook runs before the reader starts, so it can exchange data on the socket without the
  // reader taking the replies.
  if (!OnConnect(host)) return false;
  StartReaderIfIdle();
  return true;
}

int32_t CCESecureSocket::Close() { return CloseResult(CloseHandleNow()); }

bool CCESecureSocket::OnReceive(std::span<uint8_t>, uint32_t, uint32_t*) { return false; }

bool CCESecureSocket::DecryptReceived(std::span<uint8_t>, uint32_t*, std::unique_ptr<uint8_t[]>*,
                                      uint32_t*, uint32_t*) {
  return false;
}

// Freed and handed-off blocks leave a null pointer, which makes the reader allocate a new buffer.
// A zeroed block, or one with another mode, stays in place for the next receive.
void CCESecureSocket::ReleaseBuffer(uint32_t releaseMode, std::unique_ptr<uint8_t[]>* block,
                                    uint32_t size) {
  if (block == nullptr || *block == nullptr) return;
  switch (releaseMode) {
    case kReleaseFree:
      block->reset();
      break;
    case kReleaseHandedOff:
      // The hook that set this mode owns the memory now.
      (void)block->release();
      break;
    case kReleaseZero:
      std::memset(block->get(), 0, size);
      break;
    default:
      break;
  }
}

bool CCESecureSocket::HandleReceived(WorkerLock& worker, std::unique_ptr<uint8_t[]>& buffer,
                                     uint32_t capacity, uint32_t count) {
  const std::span<uint8_t> block(buffer.get(), capacity);
  uint32_t length = count;
  uint32_t releaseMode = 0;
  std::unique_ptr<uint8_t[]> second;
  uint32_t secondLength = 0;
  bool deliver = true;
  bool consumed = false;
  const bool secure = SecureMode == 1 && TlsReady;
  if (!CallHook(worker, [&] {
        if (secure) deliver = DecryptReceived(block, &length, &second, &secondLength, &releaseMode);
        // The decrypt hook can change the length, so it is capped at the buffer: 5000 reported for
        // a capacity of 4096 becomes 4096.
        length = std::min(length, capacity);
        if (deliver) consumed = OnReceive(block, length, &releaseMode);
        if (!deliver || consumed) ReleaseBuffer(releaseMode, &buffer, capacity);
      })) {
    return false;
  }
  // Past this point the block goes to the queue, which is why the release above is limited to
  // blocks that were refused or consumed.
  if (!deliver || consumed) return true;
  const uint32_t sender = LocalAddress().address;
  QueueBlock(std::move(buffer), length, sender);
  // Queued after the first block to keep the stream order; an empty second block is simply freed
  // on return.
  if (second != nullptr && secondLength > 0) QueueBlock(std::move(second), secondLength, sender);
  return CallHook(worker, [this] { OnDataQueued(); });
}

}  // namespace peer_transport
