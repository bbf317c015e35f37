#include "peer_transport/ce_socket.h"

#include <algorithm>

namespace peer_transport {

platform::CriticalSection& CCESocket::ClassQueueLock() {
  static platform::CriticalSection lock;
  return lock;
}

CCESocket::CCESocket() : SocketCore(ClassQueueLock()) {}

CCESocket::~CCESocket() { StopWorkers(); }

void CCESocket::Close() { CloseHandleNow(); }

bool CCESocket::OnReceive(std::span<uint8_t>, uint32_t) { return false; }

bool CCESocket::DecryptReceived(std::span<uint8_t>, uint32_t*) { return false; }

bool CCESocket::HandleReceived(WorkerLock& worker, std::unique_ptr<uint8_t[]>& buffer,
                               uint32_t capacity, uint32_t count) {
  const std::span<uint8_t> block(buffer.get(), capacity);
  uint32_t length = count;
  bool consumed = false;
  if (!CallHook(worker, [&] {
        (void)DecryptReceived(block, &length);
        length = std::min(length, capacity);
        consumed = OnReceive(block, length);
      })) {
    return false;
  }
  if (consumed) return true;  // the buffer serves the next receive
  if (Kind == kKindDatagram || Kind == kKindBroadcast) {
    // Copied at its own size, so a queue of small datagrams costs what they hold; the
    // receive buffer serves the next receive.
    QueueDatagram(buffer.get(), length, LocalAddress().address);
  } else {
    QueueBlock(std::move(buffer), length, LocalAddress().address);
  }
  return CallHook(worker, [this] { OnDataQueued(); });
}

}  // namespace peer_transport
