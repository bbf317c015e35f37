#include "platform/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace platform {
namespace {

// Only lock-free atomics and _exit are safe in a signal handler.
std::atomic<int> presses{0};
std::atomic<int> exitStatus{130};
static_assert(std::atomic<int>::is_always_lock_free);

void OnInterrupt(int) {
  if (presses.fetch_add(1) >= 1) ::_exit(exitStatus.load());
}

}  // namespace

void CatchInterrupts(int secondPressExitStatus) {
  exitStatus.store(secondPressExitStatus);
  struct sigaction action{};
  action.sa_handler = &OnInterrupt;
  sigemptyset(&action.sa_mask);
  // A press must not break a blocking call of the library in the middle.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
}

bool InterruptRequested() { return presses.load() > 0; }

}  // namespace platform
