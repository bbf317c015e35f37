#pragma once
// Self-registration of the module: the type library, the application identifier, the
// control's class with its program identifiers, and the component categories that
// declare it safe for scripting and initialisation.

#include <windows.h>

namespace remote_display::control {

// DllRegisterServer's work: SELFREG_E_TYPELIB when the type library does not register,
// else the first failure of the registry and category steps, else S_OK.
HRESULT RegisterServer();
// DllUnregisterServer's work: SELFREG_E_TYPELIB when the type library does not
// unregister, else the first failure to remove a category, else S_OK. Keys that are
// already gone are no failure.
HRESULT UnregisterServer();

}  // namespace remote_display::control
