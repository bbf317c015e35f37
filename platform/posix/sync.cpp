// Events and mutexes on one process-wide lock. A wait for several events registers one
// condition variable with each of them, so a Set wakes exactly the threads that wait
// on that event, and the scan for the lowest signalled index happens under the same
// lock as every Set and Reset, which makes "consume only the event that is returned"
// exact. The one lock costs nothing measurable at the rates this system signals at.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "common/name_registry.h"
#include "platform/errors.h"
#include "platform/sync.h"

namespace platform {
namespace {

std::mutex& GlobalLock() {
  static std::mutex lock;
  return lock;
}

struct Waiter {
  std::condition_variable condition;
};

using Clock = std::chrono::steady_clock;

// Waits on `condition` until `ready` or the time-out; the global lock is held by `lock`.
template <typename Ready>
bool WaitUntilReady(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                    uint32_t timeoutMs, Ready ready) {
  if (timeoutMs == kInfinite) {
    condition.wait(lock, ready);
    return true;
  }
  return condition.wait_until(lock, Clock::now() + std::chrono::milliseconds(timeoutMs), ready);
}

}  // namespace

struct Event::State {
  bool signalled = false;
  std::vector<Waiter*> waiters;
};

Event::Event(ResetMode mode, bool signalled, std::string name)
    : mode_(mode), name_(std::move(name)), state_(std::make_unique<State>()) {
  state_->signalled = signalled;
}

Event::~Event() {
  if (name_.empty()) return;
  std::lock_guard lock(GlobalLock());
  detail::NamesOf<Event>().Forget(name_);
}

EventHandle Event::Create(ResetMode mode, bool initiallySignalled, std::string_view name,
                          bool* alreadyExisted) {
  if (alreadyExisted != nullptr) *alreadyExisted = false;
  if (name.empty()) return EventHandle(new Event(mode, initiallySignalled, {}));
  std::lock_guard lock(GlobalLock());
  if (EventHandle existing = detail::NamesOf<Event>().Find(name)) {
    // As with Win32, opening an existing event ignores the requested mode and state.
    if (alreadyExisted != nullptr) *alreadyExisted = true;
    return existing;
  }
  EventHandle event(new Event(mode, initiallySignalled, std::string(name)));
  detail::NamesOf<Event>().objects[std::string(name)] = event;
  return event;
}

void Event::Set() {
  std::lock_guard lock(GlobalLock());
  state_->signalled = true;
  for (Waiter* waiter : state_->waiters) waiter->condition.notify_all();
}

void Event::Reset() {
  std::lock_guard lock(GlobalLock());
  state_->signalled = false;
}

uint32_t Event::Wait(uint32_t timeoutMs) {
  Event* self = this;
  return WaitForAny(std::span<Event* const>(&self, 1), timeoutMs);
}

uint32_t WaitForAny(std::span<Event* const> events, uint32_t timeoutMs) {
  if (events.empty() || events.size() > kMaximumWaitObjects) return kWaitFailed;
  if (std::any_of(events.begin(), events.end(), [](Event* event) { return event == nullptr; })) {
    return kWaitFailed;
  }
  std::unique_lock lock(GlobalLock());
  auto takeLowest = [&]() -> int {
    for (size_t index = 0; index < events.size(); ++index) {
      Event::State& state = *events[index]->state_;
      if (state.signalled) {
        if (events[index]->mode() == ResetMode::kAuto) state.signalled = false;
        return static_cast<int>(index);
      }
    }
    return -1;
  };
  int found = takeLowest();
  if (found >= 0) return kWaitObject0 + static_cast<uint32_t>(found);
  if (timeoutMs == 0) return kWaitTimeout;

  Waiter waiter;
  for (Event* event : events) event->state_->waiters.push_back(&waiter);
  WaitUntilReady(lock, waiter.condition, timeoutMs, [&] { return (found = takeLowest()) >= 0; });
  for (Event* event : events) {
    auto& waiters = event->state_->waiters;
    waiters.erase(std::find(waiters.begin(), waiters.end(), &waiter));
  }
  return found >= 0 ? kWaitObject0 + static_cast<uint32_t>(found) : kWaitTimeout;
}

struct Mutex::State {
  std::condition_variable released;
  std::thread::id owner;
  uint32_t depth = 0;
};

Mutex::Mutex(std::string name) : name_(std::move(name)), state_(std::make_unique<State>()) {}

Mutex::~Mutex() {
  if (name_.empty()) return;
  std::lock_guard lock(GlobalLock());
  detail::NamesOf<Mutex>().Forget(name_);
}

MutexHandle Mutex::Create(bool initiallyOwned, std::string_view name, bool* alreadyExisted) {
  if (alreadyExisted != nullptr) *alreadyExisted = false;
  MutexHandle mutex;
  {
    std::lock_guard lock(GlobalLock());
    if (!name.empty()) {
      if (MutexHandle existing = detail::NamesOf<Mutex>().Find(name)) {
        if (alreadyExisted != nullptr) *alreadyExisted = true;
        return existing;
      }
    }
    mutex = MutexHandle(new Mutex(std::string(name)));
    if (!name.empty()) detail::NamesOf<Mutex>().objects[std::string(name)] = mutex;
  }
  if (initiallyOwned) mutex->Wait(kInfinite);
  return mutex;
}

uint32_t Mutex::Wait(uint32_t timeoutMs) {
  std::unique_lock lock(GlobalLock());
  std::thread::id self = std::this_thread::get_id();
  State& state = *state_;
  bool owned = WaitUntilReady(lock, state.released, timeoutMs,
                              [&] { return state.depth == 0 || state.owner == self; });
  if (!owned) return kWaitTimeout;
  state.owner = self;
  ++state.depth;
  return kWaitObject0;
}

bool Mutex::Release() {
  std::lock_guard lock(GlobalLock());
  State& state = *state_;
  if (state.depth == 0 || state.owner != std::this_thread::get_id()) return false;
  if (--state.depth == 0) {
    state.owner = std::thread::id();
    state.released.notify_one();
  }
  return true;
}

// The guard is a socket bound to a name in the abstract namespace: the kernel refuses a
// second bind of the same name, frees it when the holder's descriptor closes (also when
// the process dies), and keeps one such namespace per network namespace.
std::unique_ptr<InstanceGuard> InstanceGuard::Create(std::string_view name, int* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  constexpr std::string_view kPrefix = "recorder-link-instance/";
  size_t length = std::min(name.size(), sizeof(address.sun_path) - 1 - kPrefix.size());
  std::memcpy(address.sun_path + 1, kPrefix.data(), kPrefix.size());
  std::memcpy(address.sun_path + 1 + kPrefix.size(), name.data(), length);
  socklen_t addressLength =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + kPrefix.size() + length);

  int descriptor = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) {
    if (error != nullptr) *error = kErrorAccessDenied;
    return nullptr;
  }
  if (bind(descriptor, reinterpret_cast<sockaddr*>(&address), addressLength) != 0) {
    int native = errno;
    close(descriptor);
    if (error != nullptr) *error = native == EADDRINUSE ? kErrorAlreadyExists : kErrorAccessDenied;
    return nullptr;
  }
  if (error != nullptr) *error = 0;
  return std::unique_ptr<InstanceGuard>(new InstanceGuard(descriptor));
}

InstanceGuard::~InstanceGuard() { close(static_cast<int>(native_)); }

}  // namespace platform
