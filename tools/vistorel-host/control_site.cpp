/*
 * Hosts one OLE control in a window by answering the questions a control asks while it activates
 * in place. Embed hands the control this object as its client site and starts activation; the
 * control then calls back for the other interfaces, the frame window and its rectangle, and
 * reports its state, which ends up in the two active flags. Close undoes this in a fixed order and
 * may be called repeatedly. One object plays site and frame alike, so place_ and frameWindow_
 * serve all the callbacks.
 */
#include "control_site.h"

namespace vistorel_host {

// The control keeps a pointer to this site, so it must be taken back before the site's storage
// goes away.
ControlSite::~ControlSite() { Close(); }

HRESULT ControlSite::Embed(IOleObject* control, const RECT& place) {
  if (control == nullptr) return E_POINTER;
  // A control embedded earlier is shut down first; otherwise its reference would be lost when
  // control_ is overwritten.
  Close();
  control_ = control;
  control_->AddRef();
  place_ = place;
  HRESULT result = control_->SetClientSite(this);
  // control_ stays set on failure, so the next Close or the destructor still releases the
  // reference taken above.
  if (FAILED(result)) return result;
  control_->SetHostNames(L"vistorel-host", nullptr);
  // The control's extent follows the place it gets, in HIMETRIC (0.01 mm).
  HDC screen = ::GetDC(nullptr);
  const int dotsX = ::GetDeviceCaps(screen, LOGPIXELSX);
  const int dotsY = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  // 2540 HIMETRIC units make an inch: a place 640 pixels wide at 96 dots per inch becomes 640 *
  // 2540 / 96 = 16933.
  SIZEL extent{::MulDiv(place.right - place.left, 2540, dotsX), ::MulDiv(place.bottom - place.top, 2540, dotsY)};
  control_->SetExtent(DVASPECT_CONTENT, &extent);
  // The control calls back into this site before DoVerb returns, so place_ must already be set.
  // Only this result and that of SetClientSite reach the caller.
  return control_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, this, 0, frameWindow_, &place_);
}

void ControlSite::Close() {
  if (control_ == nullptr) return;
  IOleObject* control = control_;
  // The control closes while it still has its site, because deactivation reports back through it.
  // Only then is the site withdrawn, and the reference from Embed goes last, as it may be the one
  // that keeps the control alive.
  control->Close(OLECLOSE_NOSAVE);
  control->SetClientSite(nullptr);
  control_ = nullptr;
  if (activeObject_) {
    activeObject_->Release();
    activeObject_ = nullptr;
  }
  control->Release();
}

// Null also covers a control without IOleWindow and one that has no window yet, since the handle
// starts as null.
HWND ControlSite::ControlWindow() const {
  if (control_ == nullptr) return nullptr;
  IOleWindow* window = nullptr;
  if (FAILED(control_->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&window)))) return nullptr;
  HWND handle = nullptr;
  window->GetWindow(&handle);
  window->Release();
  return handle;
}

STDMETHODIMP ControlSite::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // COM compares objects by their IUnknown pointer, so this request must give the same base each
  // time. The casts matter: each base has its own function table, and a pointer to the wrong one
  // would call the wrong methods.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite))
    *object = static_cast<IOleClientSite*>(this);
  else if (IsEqualIID(riid, IID_IOleWindow) || IsEqualIID(riid, IID_IOleInPlaceSite))
    *object = static_cast<IOleInPlaceSite*>(this);
  else if (IsEqualIID(riid, IID_IOleInPlaceUIWindow) || IsEqualIID(riid, IID_IOleInPlaceFrame))
    *object = static_cast<IOleInPlaceFrame*>(this);
  if (*object == nullptr) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) ControlSite::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&references_)); }
// Reaching zero deletes nothing, as the storage belongs to whoever declared the site.
STDMETHODIMP_(ULONG) ControlSite::Release() { return static_cast<ULONG>(::InterlockedDecrement(&references_)); }

STDMETHODIMP ControlSite::SaveObject() { return S_OK; }
STDMETHODIMP ControlSite::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
  // A failing call still sets the out pointer to null, so the control cannot pick up a stale
  // value.
  if (moniker) *moniker = nullptr;
  return E_NOTIMPL;
}
STDMETHODIMP ControlSite::GetContainer(IOleContainer** container) {
  if (container) *container = nullptr;
  return E_NOINTERFACE;
}
STDMETHODIMP ControlSite::ShowObject() { return S_OK; }
STDMETHODIMP ControlSite::OnShowWindow(BOOL) { return S_OK; }
STDMETHODIMP ControlSite::RequestNewObjectLayout() { return E_NOTIMPL; }

STDMETHODIMP ControlSite::GetWindow(HWND* window) {
  if (window == nullptr) return E_POINTER;
  *window = frameWindow_;
  return S_OK;
}
STDMETHODIMP ControlSite::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

STDMETHODIMP ControlSite::CanInPlaceActivate() { return S_OK; }
STDMETHODIMP ControlSite::OnInPlaceActivate() {
  inPlaceActive_ = true;
  return S_OK;
}
STDMETHODIMP ControlSite::OnUIActivate() {
  uiActive_ = true;
  return S_OK;
}

STDMETHODIMP ControlSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                           LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO frameInfo) {
  if (frame == nullptr || document == nullptr || position == nullptr || clip == nullptr) return E_POINTER;
  *frame = this;
  // The frame pointer handed out is this object, and the control releases it later, so it needs
  // its own reference. The null document says that frame and document window are the same, and
  // equal position and clip rectangles leave the control uncut.
  AddRef();
  *document = nullptr;
  *position = place_;
  *clip = place_;
  if (frameInfo) {
    frameInfo->fMDIApp = FALSE;
    frameInfo->hwndFrame = frameWindow_;
    frameInfo->haccel = nullptr;
    frameInfo->cAccelEntries = 0;
  }
  return S_OK;
}

STDMETHODIMP ControlSite::Scroll(SIZE) { return E_NOTIMPL; }
STDMETHODIMP ControlSite::OnUIDeactivate(BOOL) {
  uiActive_ = false;
  return S_OK;
}
STDMETHODIMP ControlSite::OnInPlaceDeactivate() {
  inPlaceActive_ = false;
  return S_OK;
}
STDMETHODIMP ControlSite::DiscardUndoState() { return S_OK; }
STDMETHODIMP ControlSite::DeactivateAndUndo() { return S_OK; }
STDMETHODIMP ControlSite::OnPosRectChange(LPCRECT position) {
  if (position == nullptr) return E_POINTER;
  place_ = *position;
  return S_OK;
}

STDMETHODIMP ControlSite::GetBorder(LPRECT border) {
  if (border == nullptr) return E_POINTER;
  return ::GetClientRect(frameWindow_, border) ? S_OK : E_FAIL;
}
STDMETHODIMP ControlSite::RequestBorderSpace(LPCBORDERWIDTHS) { return INPLACE_E_NOTOOLSPACE; }
STDMETHODIMP ControlSite::SetBorderSpace(LPCBORDERWIDTHS) { return S_OK; }
STDMETHODIMP ControlSite::SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR) {
  // The new object gains its reference before the old one loses its own: if both are the same
  // object, the other order could destroy it. Null just drops the old one.
  if (object) object->AddRef();
  if (activeObject_) activeObject_->Release();
  activeObject_ = object;
  return S_OK;
}
STDMETHODIMP ControlSite::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) { return S_OK; }
STDMETHODIMP ControlSite::SetMenu(HMENU, HOLEMENU, HWND) { return S_OK; }
STDMETHODIMP ControlSite::RemoveMenus(HMENU) { return S_OK; }
STDMETHODIMP ControlSite::SetStatusText(LPCOLESTR) { return S_OK; }
STDMETHODIMP ControlSite::EnableModeless(BOOL) { return S_OK; }
// S_FALSE tells the control that the frame did not use the keystroke.
STDMETHODIMP ControlSite::TranslateAccelerator(LPMSG, WORD) { return S_FALSE; }

}  // namespace vistorel_host
