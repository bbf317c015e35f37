#pragma once
// The class factory of RemoteDisplayActiveX: made at the first request and kept for the
// life of the module. Aggregation is supported (an outer object asks for IUnknown).

#include <windows.h>
#include <unknwn.h>

namespace remote_display::control {

// DllGetClassObject's work: the factory for the control's class, or
// CLASS_E_CLASSNOTAVAILABLE for any other.
HRESULT GetClassObject(REFCLSID classId, REFIID riid, void** object);

}  // namespace remote_display::control
