#pragma once
// Events, waits, critical sections and mutexes with the Win32 semantics the protocol
// code is written against: auto-reset events are consumed only by the wait that
// returns them, a wait for several objects returns the lowest signalled index, and at
// most 64 objects take part in one wait.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace platform {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
inline constexpr std::size_t kMaximumWaitObjects = 64;

enum class ResetMode { kAuto, kManual };

class Event;
using EventHandle = std::shared_ptr<Event>;

// A kernel-style event. Handles are shared: opening a named event that exists returns
// the same object (and reports kErrorAlreadyExists through `alreadyExisted`). Names live
// in one namespace per process on POSIX; on Windows they are the system's named kernel
// objects, shared by every process of the session, so a name that only one process
// should use carries something unique to it.
class Event {
 public:
  static EventHandle Create(ResetMode mode, bool initiallySignalled,
                            std::string_view name = {}, bool* alreadyExisted = nullptr);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // Waits for this one event: kWaitObject0 or kWaitTimeout.
  uint32_t Wait(uint32_t timeoutMs);

  ResetMode mode() const { return mode_; }
  const std::string& name() const { return name_; }

  struct State;  // backend data

 private:
  Event(ResetMode mode, bool signalled, std::string name);
  friend uint32_t WaitForAny(std::span<Event* const>, uint32_t);
  ResetMode mode_;
  std::string name_;
  std::unique_ptr<State> state_;
};

// Waits until one of `events` is signalled: returns kWaitObject0 + the lowest signalled
// index (consuming that event when it is auto-reset), kWaitTimeout, or kWaitFailed when
// the set is empty, larger than kMaximumWaitObjects or holds a null entry.
uint32_t WaitForAny(std::span<Event* const> events, uint32_t timeoutMs);

// A recursive lock, as a Win32 critical section (and on Windows one itself).
class CriticalSection {
 public:
#if defined(_WIN32)
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter();
  bool TryEnter();
  void Leave();
#else
  void Enter() { mutex_.lock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  void Leave() { mutex_.unlock(); }
#endif
  // Lets std::lock_guard / std::unique_lock hold it.
  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

 private:
#if defined(_WIN32)
  // The system's CRITICAL_SECTION, laid out here so that this header needs no system
  // header; the backend checks that the layouts agree.
  struct Native {
    void* debugInfo;
    long lockCount;
    long recursionCount;
    void* owningThread;
    void* lockSemaphore;
    std::uintptr_t spinCount;
  } native_;
#else
  std::recursive_mutex mutex_;
#endif
};

// Holds a critical section for one scope.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection& section) : section_(section) { section_.Enter(); }
  ~CriticalSectionLock() { section_.Leave(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CriticalSection& section_;
};

class Mutex;
using MutexHandle = std::shared_ptr<Mutex>;

// A recursive mutex owned by a thread, with a timed wait, named or not (names are
// scoped as for events).
class Mutex {
 public:
  static MutexHandle Create(bool initiallyOwned, std::string_view name = {},
                            bool* alreadyExisted = nullptr);
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // kWaitObject0 once the calling thread owns it, or kWaitTimeout.
  uint32_t Wait(uint32_t timeoutMs);
  // False (kErrorNotOwner) when the calling thread does not own it.
  bool Release();

  struct State;

 private:
  explicit Mutex(std::string name);
  std::string name_;
  std::unique_ptr<State> state_;
};

// A machine-wide single-instance marker: the first process to create a name holds it;
// later creators learn kErrorAlreadyExists. The name is released when the holder
// destroys the guard or ends in any way, a crash included. On Linux its scope is the
// network namespace, which is a machine for the test networks.
class InstanceGuard {
 public:
  // Returns the guard, or null with *error set (kErrorAlreadyExists when another
  // holder has the name, kErrorAccessDenied when it may not be taken).
  static std::unique_ptr<InstanceGuard> Create(std::string_view name, int* error);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

 private:
  explicit InstanceGuard(std::intptr_t native) : native_(native) {}
  std::intptr_t native_;
};

}  // namespace platform
