#include "remote_display/session/dialog_loop.h"

namespace remote_display {

void DialogLoop::Post(Task task) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void DialogLoop::Quit() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    quit_ = true;
  }
  wake_.notify_one();
}

void DialogLoop::ArmTimer(uint32_t intervalMs, Task onExpiry) {
  timerDeadline_ = Clock::now() + std::chrono::milliseconds(intervalMs);
  timerTask_ = std::move(onExpiry);
}

void DialogLoop::KillTimer() {
  timerDeadline_.reset();
  timerTask_ = nullptr;
}

bool DialogLoop::Run(const std::function<bool()>& done, uint32_t timeoutMs) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    if (done && done()) return true;
    Task task;
    {
      std::unique_lock<std::mutex> lock(lock_);
      while (true) {
        if (quit_) {
          quit_ = false;
          return true;
        }
        if (!tasks_.empty()) break;
        Clock::time_point now = Clock::now();
        if (timerDeadline_ && *timerDeadline_ <= now) break;
        if (now >= end) return false;
        Clock::time_point until = end;
        if (timerDeadline_ && *timerDeadline_ < until) until = *timerDeadline_;
        wake_.wait_until(lock, until);
      }
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
    }
    if (task) {
      task();
      continue;
    }
    // The timer is due. It fires once: its one user kills it on expiry anyway.
    Task expiry = std::move(timerTask_);
    KillTimer();
    if (expiry) expiry();
  }
}

}  // namespace remote_display
