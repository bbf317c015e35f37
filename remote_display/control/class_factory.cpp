/*
 * Gives a COM host the class object for CLSID_RemoteDisplayActiveX and, through it, new controls.
 * GetClassObject is the entry point, and each successful CreateInstance call builds a separate
 * control. References to the factory and LockServer calls both go to the module's lock, so each
 * must be balanced.
 */
#include "remote_display/control/class_factory.h"

#include <new>

#include "remote_display/control/module.h"
#include "remote_display/control/remote_display_activex.h"

namespace remote_display::control {

namespace {

class ClassFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is never freed; a reference a host holds keeps the module loaded.
  STDMETHODIMP_(ULONG) AddRef() override {
    LockModule();
    // Fixed values, since no count is kept here; COM callers may use them only for diagnostics.
    return 2;
  }
  STDMETHODIMP_(ULONG) Release() override {
    UnlockModule();
    return 1;
  }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // An aggregating object must take the inner unknown.
    if (outer != nullptr && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    // With nothrow, a failed allocation becomes an HRESULT instead of an exception crossing the
    // COM boundary.
    auto* control = new (std::nothrow) CRemoteDisplayActiveX(outer);
    if (control == nullptr) return E_OUTOFMEMORY;
    IUnknown* inner = control->InnerUnknown();
    const HRESULT result = inner->QueryInterface(riid, object);
    // Needed on both outcomes: after success, the reference QueryInterface added keeps the control
    // alive.
    inner->Release();
    return result;
  }

  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) LockModule();
    else UnlockModule();
    return S_OK;
  }
};

}  // namespace

HRESULT GetClassObject(REFCLSID classId, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!IsEqualCLSID(classId, CLSID_RemoteDisplayActiveX)) return CLASS_E_CLASSNOTAVAILABLE;
  // Built once, on the first matching request, even when threads race.
  static ClassFactory* const factory = new ClassFactory;
  return factory->QueryInterface(riid, object);
}

}  // namespace remote_display::control
