// Events, mutexes and critical sections are the system's own. Named objects are the
// session's named kernel objects; within one process a name also maps to one Event or
// Mutex object, so that every holder of a name shares the same object as on POSIX.

#include <windows.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "common/name_registry.h"
#include "platform/errors.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace platform {
namespace {

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

std::wstring WideName(std::string_view name) {
  std::u16string wide = Utf8ToUtf16(name);
  return std::wstring(wide.begin(), wide.end());
}

uint32_t WaitResult(DWORD result, DWORD count) {
  if (result < WAIT_OBJECT_0 + count) return kWaitObject0 + (result - WAIT_OBJECT_0);
  if (result == WAIT_TIMEOUT) return kWaitTimeout;
  return kWaitFailed;
}

}  // namespace

CriticalSection::CriticalSection() {
  static_assert(sizeof(native_) == sizeof(CRITICAL_SECTION));
  static_assert(alignof(Native) == alignof(CRITICAL_SECTION));
  InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(&native_));
}

CriticalSection::~CriticalSection() { DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(&native_)); }

void CriticalSection::Enter() { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(&native_)); }

bool CriticalSection::TryEnter() {
  return TryEnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(&native_)) != FALSE;
}

void CriticalSection::Leave() { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(&native_)); }

struct Event::State {
  HANDLE handle = nullptr;
  bool openedExisting = false;  // the name was another process's event
};

Event::Event(ResetMode mode, bool signalled, std::string name)
    : mode_(mode), name_(std::move(name)), state_(std::make_unique<State>()) {
  const std::wstring wide = WideName(name_);
  state_->handle = CreateEventW(nullptr, mode == ResetMode::kManual ? TRUE : FALSE, signalled ? TRUE : FALSE,
                                name_.empty() ? nullptr : wide.c_str());
  state_->openedExisting = state_->handle != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
}

Event::~Event() {
  if (state_->handle != nullptr) CloseHandle(state_->handle);
  if (name_.empty()) return;
  std::lock_guard lock(RegistryLock());
  detail::NamesOf<Event>().Forget(name_);
}

EventHandle Event::Create(ResetMode mode, bool initiallySignalled, std::string_view name,
                          bool* alreadyExisted) {
  if (alreadyExisted != nullptr) *alreadyExisted = false;
  if (name.empty()) {
    EventHandle event(new Event(mode, initiallySignalled, {}));
    return event->state_->handle != nullptr ? event : nullptr;
  }
  std::lock_guard lock(RegistryLock());
  if (EventHandle existing = detail::NamesOf<Event>().Find(name)) {
    if (alreadyExisted != nullptr) *alreadyExisted = true;
    return existing;
  }
  // Another process may hold the name: then the system opens its event and ignores the
  // requested mode and state, and mode() keeps reporting the requested mode.
  EventHandle event(new Event(mode, initiallySignalled, std::string(name)));
  // Null also when the name belongs to another kind of object, such as a mutex.
  if (event->state_->handle == nullptr) return nullptr;
  if (alreadyExisted != nullptr) *alreadyExisted = event->state_->openedExisting;
  detail::NamesOf<Event>().objects[std::string(name)] = event;
  return event;
}

void Event::Set() { SetEvent(state_->handle); }

void Event::Reset() { ResetEvent(state_->handle); }

uint32_t Event::Wait(uint32_t timeoutMs) { return WaitResult(WaitForSingleObject(state_->handle, timeoutMs), 1); }

// The system's wait already returns the lowest signalled index and consumes only that
// event.
uint32_t WaitForAny(std::span<Event* const> events, uint32_t timeoutMs) {
  if (events.empty() || events.size() > kMaximumWaitObjects) return kWaitFailed;
  HANDLE handles[kMaximumWaitObjects];
  for (std::size_t index = 0; index < events.size(); ++index) {
    if (events[index] == nullptr) return kWaitFailed;
    handles[index] = events[index]->state_->handle;
  }
  const DWORD count = static_cast<DWORD>(events.size());
  return WaitResult(WaitForMultipleObjects(count, handles, FALSE, timeoutMs), count);
}

struct Mutex::State {
  HANDLE handle = nullptr;
};

Mutex::Mutex(std::string name) : name_(std::move(name)), state_(std::make_unique<State>()) {}

Mutex::~Mutex() {
  if (state_->handle != nullptr) CloseHandle(state_->handle);
  if (name_.empty()) return;
  std::lock_guard lock(RegistryLock());
  detail::NamesOf<Mutex>().Forget(name_);
}

MutexHandle Mutex::Create(bool initiallyOwned, std::string_view name, bool* alreadyExisted) {
  if (alreadyExisted != nullptr) *alreadyExisted = false;
  std::unique_lock lock(RegistryLock(), std::defer_lock);
  if (!name.empty()) {
    lock.lock();
    if (MutexHandle existing = detail::NamesOf<Mutex>().Find(name)) {
      if (alreadyExisted != nullptr) *alreadyExisted = true;
      return existing;
    }
  }
  MutexHandle mutex(new Mutex(std::string(name)));
  const std::wstring wide = WideName(name);
  // As on POSIX, an existing mutex is opened without taking it.
  mutex->state_->handle = CreateMutexW(nullptr, initiallyOwned ? TRUE : FALSE, name.empty() ? nullptr : wide.c_str());
  const DWORD created = GetLastError();
  if (mutex->state_->handle == nullptr) return nullptr;
  if (!name.empty()) {
    if (alreadyExisted != nullptr) *alreadyExisted = created == ERROR_ALREADY_EXISTS;
    detail::NamesOf<Mutex>().objects[std::string(name)] = mutex;
  }
  return mutex;
}

uint32_t Mutex::Wait(uint32_t timeoutMs) {
  const DWORD result = WaitForSingleObject(state_->handle, timeoutMs);
  // A mutex whose owner ended without releasing it passes to this thread all the same.
  if (result == WAIT_ABANDONED) return kWaitObject0;
  return WaitResult(result, 1);
}

bool Mutex::Release() { return ReleaseMutex(state_->handle) != FALSE; }

// The guard is a named mutex that nobody waits for: its name exists while the holder's
// handle is open, and the system closes that handle when the holder ends in any way.
std::unique_ptr<InstanceGuard> InstanceGuard::Create(std::string_view name, int* error) {
  const std::wstring wide = WideName(name);
  HANDLE handle = CreateMutexW(nullptr, FALSE, wide.c_str());
  const DWORD created = GetLastError();
  if (handle == nullptr) {
    if (error != nullptr) *error = kErrorAccessDenied;
    return nullptr;
  }
  if (created == ERROR_ALREADY_EXISTS) {
    CloseHandle(handle);
    if (error != nullptr) *error = kErrorAlreadyExists;
    return nullptr;
  }
  if (error != nullptr) *error = 0;
  return std::unique_ptr<InstanceGuard>(new InstanceGuard(reinterpret_cast<std::intptr_t>(handle)));
}

InstanceGuard::~InstanceGuard() { CloseHandle(reinterpret_cast<HANDLE>(native_)); }

}  // namespace platform
