#pragma once
// Threads with the life cycle the protocol code expects: created running or suspended,
// waited for with a time-out, their handle closed once. There is no forced kill: a
// thread that must end is written so that it always can (its sockets closed, its
// events set).

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class Thread {
 public:
  using Function = std::function<uint32_t()>;
  enum class Start { kRunning, kSuspended };
  enum class Priority { kLowest, kBelowNormal, kNormal, kAboveNormal, kHighest };

  // Null when the system cannot start a thread.
  static std::unique_ptr<Thread> Create(Function function, Start start = Start::kRunning);

  // Closing the handle does not stop the thread: one that is still running finishes
  // on its own; one that was never resumed never runs.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Lets a suspended thread run; false when it was not suspended.
  bool Resume();
  // kWaitObject0 when the thread has ended, kWaitTimeout otherwise.
  uint32_t Wait(uint32_t timeoutMs);
  // A hint; may do nothing.
  bool SetPriority(Priority priority);
  // True and the function's result once the thread has ended.
  bool ExitCode(uint32_t* code) const;
  // True when called from this thread itself.
  bool IsCurrent() const;

  struct State;

 private:
  explicit Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// A small number that identifies the calling thread in trace lines.
uint32_t CurrentThreadId();

}  // namespace platform
