#pragma once
// The backends' map from a name to the one Event or Mutex of this process that has it,
// so that every holder of a name shares the same object. An entry holds its object
// weakly: the name is free again once the last holder let go. The caller keeps the
// registry under its own lock.

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace platform::detail {

template <typename Object>
struct NameRegistry {
  std::map<std::string, std::weak_ptr<Object>, std::less<>> objects;

  // The live object with `name`, or null; an entry whose object is gone is dropped.
  std::shared_ptr<Object> Find(std::string_view name) {
    auto found = objects.find(name);
    if (found == objects.end()) return nullptr;
    std::shared_ptr<Object> object = found->second.lock();
    if (object == nullptr) objects.erase(found);
    return object;
  }

  // Drops the entry for `name` once its object is gone (a newer holder's stays).
  void Forget(const std::string& name) {
    auto found = objects.find(name);
    if (found != objects.end() && found->second.expired()) objects.erase(found);
  }
};

// The one registry of a kind of object in this process, made at its first use.
template <typename Object>
NameRegistry<Object>& NamesOf() {
  static NameRegistry<Object> registry;
  return registry;
}

}  // namespace platform::detail
