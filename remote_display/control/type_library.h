#pragma once
// The type library embedded in the module (resource 1), loaded once and kept: the
// control's IDispatch and IProvideClassInfo2 read their descriptions from it.

#include <windows.h>
#include <oaidl.h>

namespace remote_display::control {

// The module's type library, or null with the loader's error in *result. The caller
// gets its own reference.
ITypeLib* ModuleTypeLibrary(HRESULT* result);
// The description of one interface or class of the library, with a reference for the
// caller; null when it cannot be loaded.
HRESULT ModuleTypeInfo(REFGUID guid, ITypeInfo** info);

}  // namespace remote_display::control
