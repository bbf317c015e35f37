#pragma once
// The work that may have to open a connection and so may wait for a peer that never
// answers: answers to broadcasts, and sends from the network thread to a peer with no
// connection. The network thread only queues it; connect workers run it.
//
// Anyone on the LAN can send discoveries from any address, so the queue is bounded and
// answers are limited per sender: at most one waiting or running per address, and none
// within a minimum interval of the last one accepted for that address. What does not
// fit is dropped and counted.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>

#include "platform/sync.h"

namespace peer_engine {

// Jobs queued at most, and the connect workers that run them.
inline constexpr uint32_t kMaxQueuedConnectJobs = 32;
inline constexpr uint32_t kConnectWorkers = 4;

struct ConnectJob {
  uint32_t address = 0;
  bool answer = false;  // an answer to a broadcast, limited per address
  std::function<void()> run;
};

class ConnectJobs {
 public:
  ConnectJobs(uint32_t capacity, uint32_t answerIntervalMs);

  // An answer to a broadcast from `address` at time `now` (ms): false when dropped.
  bool OfferAnswer(uint32_t address, std::function<void()> run, uint64_t now);
  // Any other job: false when the queue is full.
  bool OfferSend(uint32_t address, std::function<void()> run);
  // The oldest job; false when there is none. A taken answer keeps its address busy
  // until Finished.
  bool Take(ConnectJob* job);
  void Finished(const ConnectJob& job);
  void Clear();

  uint32_t Queued();
  // Queued plus taken and not yet finished.
  uint32_t Outstanding();
  uint32_t Dropped();

 private:
  struct Sender {
    bool busy = false;        // an answer is queued or running
    uint64_t acceptedAt = 0;  // when the last answer was accepted
  };
  void ForgetIdleSenders(uint64_t now);

  const uint32_t capacity_;
  const uint32_t intervalMs_;
  platform::CriticalSection lock_;
  std::deque<ConnectJob> queue_;
  std::map<uint32_t, Sender> senders_;
  uint32_t running_ = 0;
  uint32_t dropped_ = 0;
};

}  // namespace peer_engine
