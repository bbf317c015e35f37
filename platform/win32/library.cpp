// Shared libraries through LoadLibraryW. The system's error box for a library it
// cannot read is switched off for the call: a host that asks for a library handles its
// absence itself.

#include <windows.h>

#include <string>

#include "platform/library.h"
#include "platform/text.h"

namespace platform {

struct SharedLibrary::State {
  HMODULE module = nullptr;
};

SharedLibrary::SharedLibrary(std::unique_ptr<State> state) : state_(std::move(state)) {}

SharedLibrary::~SharedLibrary() { ::FreeLibrary(state_->module); }

std::unique_ptr<SharedLibrary> SharedLibrary::Load(const std::string& path, std::string* error) {
  std::u16string wide = NarrowToUtf16(path);
  // LoadLibrary takes only backslashes between the folders of a path.
  for (char16_t& unit : wide) {
    if (unit == u'/') unit = u'\\';
  }
  DWORD previousMode = 0;
  const bool quiet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode) != 0;
  HMODULE module = ::LoadLibraryW(reinterpret_cast<const wchar_t*>(wide.c_str()));
  const DWORD status = ::GetLastError();
  if (quiet) ::SetThreadErrorMode(previousMode, nullptr);
  if (module == nullptr) {
    if (error != nullptr) {
      // ERROR_DLL_INIT_FAILED (1114) is a library whose start refused the load.
      *error = "cannot load " + path + ": error " + std::to_string(status) +
               (status == ERROR_DLL_INIT_FAILED ? " (the library refused to start)" : "");
    }
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->module = module;
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(std::move(state)));
}

SharedLibrary::Address SharedLibrary::FindAddress(const char* name) const {
  return reinterpret_cast<Address>(::GetProcAddress(state_->module, name));
}

}  // namespace platform
