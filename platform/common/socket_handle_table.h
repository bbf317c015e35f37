#pragma once
// The table behind every socket handle, shared by the backends. A handle value is never
// reused (the system's own socket values are), so a late call on a closed handle fails
// instead of reaching a newer socket; callers hold the entry's shared pointer for the
// length of a call, so a socket is closed only after its last user returns.

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/errors.h"
#include "platform/socket.h"

namespace platform::net::detail {

template <typename Entry>
class SocketHandleTable {
 public:
  SocketHandle Add(std::shared_ptr<Entry> entry) {
    std::lock_guard lock(mutex_);
    SocketHandle handle = next_;
    next_ += 4;  // like Windows, handles are multiples of four
    if (next_ == kInvalidSocket || next_ < kFirstHandle) next_ = kFirstHandle;
    entries_[handle] = std::move(entry);
    return handle;
  }

  std::shared_ptr<Entry> Find(SocketHandle handle) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(handle);
    return found == entries_.end() ? nullptr : found->second;
  }

  // As Find; a handle that names no socket also makes WSAENOTSOCK the last error.
  std::shared_ptr<Entry> Lookup(SocketHandle handle) {
    std::shared_ptr<Entry> entry = Find(handle);
    if (entry == nullptr) SetLastSocketError(kWsaNotSocket);
    return entry;
  }

  std::shared_ptr<Entry> Remove(SocketHandle handle) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(handle);
    if (found == entries_.end()) return nullptr;
    std::shared_ptr<Entry> entry = std::move(found->second);
    entries_.erase(found);
    return entry;
  }

  // The one table of a process; never destroyed, because threads may outlive main.
  static SocketHandleTable& Instance() {
    static SocketHandleTable* table = new SocketHandleTable;
    return *table;
  }

 private:
  static constexpr SocketHandle kFirstHandle = 0x100;

  std::mutex mutex_;
  SocketHandle next_ = kFirstHandle;
  std::unordered_map<SocketHandle, std::shared_ptr<Entry>> entries_;
};

}  // namespace platform::net::detail
