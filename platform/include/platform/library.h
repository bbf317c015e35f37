#pragma once
// Shared libraries loaded at run time, for host programs that find a library's functions
// by name as their users' programs do (dlopen and dlsym; LoadLibraryW and GetProcAddress).

#include <memory>
#include <string>

namespace platform {

class SharedLibrary {
 public:
  // Loads the library at `path` (narrow text; forward slashes also do on Windows). A
  // bare file name is searched for the system's way: on Windows the program's own
  // folder first, on Linux the program's run path and LD_LIBRARY_PATH. Null when it
  // cannot be loaded, also when the library refuses to start (see library_entry.h);
  // `error` then says why.
  static std::unique_ptr<SharedLibrary> Load(const std::string& path, std::string* error = nullptr);
  // Unloads it: its functions must not be called any more.
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The exported function of that name, null when there is none.
  template <typename Function>
  Function Find(const char* name) const {
    return reinterpret_cast<Function>(FindAddress(name));
  }

  struct State;  // backend data: the system's handle

 private:
  explicit SharedLibrary(std::unique_ptr<State> state);
  using Address = void (*)();
  Address FindAddress(const char* name) const;
  std::unique_ptr<State> state_;
};

}  // namespace platform
