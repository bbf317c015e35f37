// Threads are the system's own. A thread starts suspended and is resumed by Resume; a
// handle closed before that resumes it into a no-op, so the function never runs and the
// thread's resources go back to the system.

#include <windows.h>

#include <atomic>

#include "platform/sync.h"
#include "platform/thread.h"

namespace platform {

// Shared by the handle and the running thread, so either may go first.
struct Thread::State {
  HANDLE handle = nullptr;
  DWORD id = 0;
  Function function;
  std::atomic<bool> resumed{false};
  std::atomic<bool> abandoned{false};
};

namespace {

DWORD WINAPI RunThread(void* parameter) {
  auto* holder = static_cast<std::shared_ptr<Thread::State>*>(parameter);
  std::shared_ptr<Thread::State> state = std::move(*holder);
  delete holder;
  if (state->abandoned.load()) return 0;
  Thread::Function function = std::move(state->function);
  return function();
}

int NativePriority(Thread::Priority priority) {
  switch (priority) {
    case Thread::Priority::kLowest: return THREAD_PRIORITY_LOWEST;
    case Thread::Priority::kBelowNormal: return THREAD_PRIORITY_BELOW_NORMAL;
    case Thread::Priority::kNormal: return THREAD_PRIORITY_NORMAL;
    case Thread::Priority::kAboveNormal: return THREAD_PRIORITY_ABOVE_NORMAL;
    case Thread::Priority::kHighest: return THREAD_PRIORITY_HIGHEST;
  }
  return THREAD_PRIORITY_NORMAL;
}

}  // namespace

std::unique_ptr<Thread> Thread::Create(Function function, Start start) {
  auto state = std::make_shared<State>();
  state->function = std::move(function);
  auto* holder = new std::shared_ptr<State>(state);
  state->handle = CreateThread(nullptr, 0, RunThread, holder, CREATE_SUSPENDED, &state->id);
  if (state->handle == nullptr) {
    delete holder;
    return nullptr;
  }
  std::unique_ptr<Thread> thread(new Thread(state));
  if (start == Start::kRunning) thread->Resume();
  return thread;
}

Thread::~Thread() {
  if (!state_->resumed.exchange(true)) {
    // Never resumed: let it run into the no-op. The function (and what it holds) goes
    // here, not on the abandoned thread.
    state_->abandoned.store(true);
    state_->function = nullptr;
    ResumeThread(state_->handle);
  }
  // Closing the handle of a running thread lets it finish on its own.
  CloseHandle(state_->handle);
}

bool Thread::Resume() {
  if (state_->resumed.exchange(true)) return false;
  return ResumeThread(state_->handle) != static_cast<DWORD>(-1);
}

uint32_t Thread::Wait(uint32_t timeoutMs) {
  // The handle is signalled once the thread has gone, its thread-local destructors run.
  return WaitForSingleObject(state_->handle, timeoutMs) == WAIT_OBJECT_0 ? kWaitObject0 : kWaitTimeout;
}

bool Thread::SetPriority(Priority priority) {
  return SetThreadPriority(state_->handle, NativePriority(priority)) != FALSE;
}

bool Thread::ExitCode(uint32_t* code) const {
  // The exit code alone cannot tell an ended thread from one whose function returns
  // STILL_ACTIVE (259), so ask whether the handle is signalled.
  if (WaitForSingleObject(state_->handle, 0) != WAIT_OBJECT_0) return false;
  DWORD exitCode = 0;
  if (GetExitCodeThread(state_->handle, &exitCode) == FALSE) return false;
  *code = exitCode;
  return true;
}

bool Thread::IsCurrent() const { return GetCurrentThreadId() == state_->id; }

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

}  // namespace platform
