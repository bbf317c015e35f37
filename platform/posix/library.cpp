// Shared libraries through dlopen: every symbol is resolved at load, so a library that
// lacks one of its dependencies fails here rather than at a first call.

#include <dlfcn.h>

#include "platform/library.h"

namespace platform {

struct SharedLibrary::State {
  void* handle = nullptr;
};

SharedLibrary::SharedLibrary(std::unique_ptr<State> state) : state_(std::move(state)) {}

SharedLibrary::~SharedLibrary() { ::dlclose(state_->handle); }

std::unique_ptr<SharedLibrary> SharedLibrary::Load(const std::string& path, std::string* error) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error != nullptr) {
      const char* reason = ::dlerror();
      *error = reason != nullptr ? reason : "cannot load " + path;
    }
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->handle = handle;
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(std::move(state)));
}

SharedLibrary::Address SharedLibrary::FindAddress(const char* name) const {
  // An object pointer and a function pointer have the same size on every POSIX system
  // (dlsym depends on it).
  return reinterpret_cast<Address>(::dlsym(state_->handle, name));
}

}  // namespace platform
