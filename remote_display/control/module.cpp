/*
 * Finds the module's handle and path, and keeps two atomic counts, live objects and locks, that
 * together decide whether it may be unloaded.
 */
#include "remote_display/control/module.h"

#include <atomic>

namespace remote_display::control {

namespace {

std::atomic<long> liveObjects{0};
std::atomic<long> locks{0};

}  // namespace

HMODULE ModuleHandle() {
  // Found from an address of this code, so that no entry point has to record it.
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ModuleHandle), &module);
  return module;
}

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(ModuleHandle(), path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A result equal to the buffer size means the path was cut off, so 260 of 260 characters leads
    // to another try with 520; a shorter result excludes the terminating null.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

void ObjectCreated() { ++liveObjects; }
void ObjectDestroyed() { --liveObjects; }
void LockModule() { ++locks; }
void UnlockModule() { --locks; }
bool ModuleInUse() { return liveObjects.load() > 0 || locks.load() > 0; }

}  // namespace remote_display::control
