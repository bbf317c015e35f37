#pragma once
// CCESocket: the plain socket base. Its owner makes the handle and sets Kind and State
// (the broadcast socket is its one derived class). Every received block is first shown
// to DecryptReceived (whose verdict is ignored) and OnReceive; when OnReceive does not
// take it, it is queued and OnDataQueued runs. All CCESocket objects share one queue
// lock.

#include <cstdint>
#include <memory>
#include <span>

#include "peer_transport/socket_core.h"

namespace peer_transport {

class CCESocket : public SocketCore {
 public:
  CCESocket();
  ~CCESocket() override;

  // Shuts the handle down and closes it; the workers end on their own.
  void Close();

  static platform::CriticalSection& ClassQueueLock();

 protected:
  // True when the hook consumed the bytes; the buffer is then used for the next receive.
  virtual bool OnReceive(std::span<uint8_t> block, uint32_t length);
  // May rewrite the bytes and their count in place (count at most the block's size).
  virtual bool DecryptReceived(std::span<uint8_t> block, uint32_t* length);

 private:
  bool HandleReceived(WorkerLock& worker, std::unique_ptr<uint8_t[]>& buffer, uint32_t capacity,
                      uint32_t count) final;
};

}  // namespace peer_transport
