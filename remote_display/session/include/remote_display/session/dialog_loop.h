#pragma once
// A minimal dialog thread for hosts without a window toolkit (the terminal host, tests):
// a queue of calls posted from any thread, one timer, and a run loop on the thread that
// owns the session.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace remote_display {

class DialogLoop {
 public:
  using Task = std::function<void()>;

  // Any thread: runs `task` on the loop's thread, after what was posted before it.
  void Post(Task task);
  // Any thread: makes Run() return after the task that is running.
  void Quit();

  // Loop thread: the one timer. Arming replaces a running count.
  void ArmTimer(uint32_t intervalMs, Task onExpiry);
  void KillTimer();
  bool timerArmed() const { return timerDeadline_.has_value(); }

  // Runs posted tasks and the timer until Quit(), until `done` (checked after every
  // task) returns true, or until `timeoutMs` has passed. True unless it timed out.
  bool Run(const std::function<bool()>& done, uint32_t timeoutMs);

 private:
  using Clock = std::chrono::steady_clock;

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool quit_ = false;
  // Loop thread only.
  std::optional<Clock::time_point> timerDeadline_;
  Task timerTask_;
};

}  // namespace remote_display
