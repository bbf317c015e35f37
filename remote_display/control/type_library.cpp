#include "remote_display/control/type_library.h"

#include <mutex>
#include <string>

#include "remote_display/control/module.h"

namespace remote_display::control {

namespace {

std::mutex libraryMutex;
ITypeLib* library = nullptr;  // kept for the life of the process once loaded

}  // namespace

ITypeLib* ModuleTypeLibrary(HRESULT* result) {
  std::lock_guard<std::mutex> lock(libraryMutex);
  if (library == nullptr) {
    // The module path alone names its first type library resource.
    const std::wstring path = ModulePath();
    const HRESULT loaded = ::LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
    if (FAILED(loaded)) {
      library = nullptr;
      if (result) *result = loaded;
      return nullptr;
    }
  }
  library->AddRef();
  if (result) *result = S_OK;
  return library;
}

HRESULT ModuleTypeInfo(REFGUID guid, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  HRESULT result = S_OK;
  ITypeLib* typeLibrary = ModuleTypeLibrary(&result);
  if (typeLibrary == nullptr) return result;
  result = typeLibrary->GetTypeInfoOfGuid(guid, info);
  typeLibrary->Release();
  return result;
}

}  // namespace remote_display::control
