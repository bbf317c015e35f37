
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/sync.h"
#include "platform/thread.h"

namespace platform {

// Shared by the handle and the running thread, so either may go first.
struct Thread::State {
  std::mutex lock;
  std::condition_variable changed;
  enum class Phase { kSuspended, kRunning, kEnded, kAbandoned } phase = Phase::kSuspended;
  uint32_t exitCode = 0;
  Function function;
  std::thread::id id;
  // Joined once the function has returned, so that a wait also covers what the thread
  // does while it ends (thread-local destructors, such as a TLS library's per-thread
  // state), as a Win32 thread handle is signalled only after the thread has gone.
  std::mutex joinLock;
  std::thread worker;
};

namespace {

void RunThread(std::shared_ptr<Thread::State> state) {
  Thread::Function function;
  {
    std::unique_lock lock(state->lock);
    state->changed.wait(lock, [&] { return state->phase != Thread::State::Phase::kSuspended; });
    if (state->phase == Thread::State::Phase::kAbandoned) return;
    function = std::move(state->function);
  }
  uint32_t code = function();
  std::lock_guard lock(state->lock);
  state->exitCode = code;
  state->phase = Thread::State::Phase::kEnded;
  state->changed.notify_all();
}

}  // namespace

std::unique_ptr<Thread> Thread::Create(Function function, Start start) {
  auto state = std::make_shared<State>();
  state->function = std::move(function);
  try {
    state->worker = std::thread(RunThread, state);
    state->id = state->worker.get_id();
  } catch (const std::system_error&) {
    return nullptr;
  }
  std::unique_ptr<Thread> thread(new Thread(state));
  if (start == Start::kRunning) thread->Resume();
  return thread;
}

Thread::~Thread() {
  bool ended = false;
  {
    std::lock_guard lock(state_->lock);
    if (state_->phase == State::Phase::kSuspended) {
      state_->phase = State::Phase::kAbandoned;
      state_->changed.notify_all();
    }
    ended = state_->phase == State::Phase::kEnded;
  }
  std::lock_guard join(state_->joinLock);
  if (!state_->worker.joinable()) return;
  if (ended && !IsCurrent()) {
    state_->worker.join();
  } else {
    // Closing the handle of a running thread lets it finish on its own.
    state_->worker.detach();
  }
}

bool Thread::Resume() {
  std::lock_guard lock(state_->lock);
  if (state_->phase != State::Phase::kSuspended) return false;
  state_->phase = State::Phase::kRunning;
  state_->changed.notify_all();
  return true;
}

uint32_t Thread::Wait(uint32_t timeoutMs) {
  std::unique_lock lock(state_->lock);
  auto ended = [&] { return state_->phase == State::Phase::kEnded; };
  if (timeoutMs == kInfinite) {
    state_->changed.wait(lock, ended);
  } else if (!state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended)) {
    return kWaitTimeout;
  }
  lock.unlock();
  // The function has returned; what is left of the thread's end takes no time worth
  // bounding.
  std::lock_guard join(state_->joinLock);
  if (state_->worker.joinable() && !IsCurrent()) state_->worker.join();
  return kWaitObject0;
}

bool Thread::SetPriority(Priority) {
  // Normal threads on Linux share one static priority; the hint has nothing to change.
  return true;
}

bool Thread::ExitCode(uint32_t* code) const {
  std::lock_guard lock(state_->lock);
  if (state_->phase != State::Phase::kEnded) return false;
  *code = state_->exitCode;
  return true;
}

bool Thread::IsCurrent() const { return std::this_thread::get_id() == state_->id; }

uint32_t CurrentThreadId() {
  static std::atomic<uint32_t> next{1};
  thread_local uint32_t id = next.fetch_add(1);
  return id;
}

}  // namespace platform
