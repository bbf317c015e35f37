// The module's four entry points, exported under their plain names (vistorel.def).

#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include "remote_display/control/class_factory.h"
#include "remote_display/control/module.h"
#include "remote_display/control/registration.h"

STDAPI DllGetClassObject(REFCLSID classId, REFIID riid, LPVOID* object) {
  return remote_display::control::GetClassObject(classId, riid, object);
}

// One live control, point enumerator or server lock is enough to keep the DLL loaded.
STDAPI DllCanUnloadNow() { return remote_display::control::ModuleInUse() ? S_FALSE : S_OK; }

// The paths written come from where the DLL is loaded now, so a moved DLL has to be registered
// again.
STDAPI DllRegisterServer() { return remote_display::control::RegisterServer(); }

STDAPI DllUnregisterServer() { return remote_display::control::UnregisterServer(); }
