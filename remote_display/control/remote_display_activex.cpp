/*
 * Implements an in-place COM control that hosts m_dialog in a child window. Identity and lifetime
 * run through outer_: the public IUnknown methods forward to it, while Inner works on the real
 * count and knows the interface table. A container sets a site, then DoVerb calls ActivateInPlace,
 * which takes the in-place site and makes window_; InPlaceDeactivate takes both down again. Start
 * and Start_Zy only store the session's parameters and mark it pending. The extent and its dirty
 * flag are shared by persistence, IOleObject, IQuickActivate and the view interfaces.
 */
#include "remote_display/control/remote_display_activex.h"

#include <cstring>
#include <new>

#include "remote_display/control/module.h"
#include "remote_display/control/type_library.h"
#include "remote_display/session/session_settings.h"

namespace remote_display {

namespace {

const wchar_t kWindowClass[] = L"VistorelRemoteDisplayActiveX";
const wchar_t kUserType[] = L"RemoteDisplayActiveX Class";

// Releases and clears an interface pointer.
template <typename T>
void ReleaseAndClear(T*& pointer) {
  if (pointer == nullptr) return;
  // The member is null before Release runs, so a callback during the release cannot use or release
  // the old pointer again.
  T* old = pointer;
  pointer = nullptr;
  old->Release();
}

// Registers once per module: a second control finds the class and reuses it. The class's own
// procedure is just DefWindowProcW; CreateControlWindow swaps in WindowProcedure for each window
// after storing the object pointer.
bool RegisterWindowClass() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  if (::GetClassInfoExW(control::ModuleHandle(), kWindowClass, &windowClass)) return true;
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = &::DefWindowProcW;
  windowClass.hInstance = control::ModuleHandle();
  windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windowClass.lpszClassName = kWindowClass;
  return ::RegisterClassExW(&windowClass) != 0;
}

// What the site's GetWindowContext hands out, the frame's and the document's references
// released when it goes.
struct SiteWindowContext {
  // The member initialisers below run before this body, so frame and document are null if the site
  // fills in neither, and the destructor can test them whatever status says.
  explicit SiteWindowContext(IOleInPlaceSite* site) {
    frameInfo.cb = sizeof frameInfo;
    status = site->GetWindowContext(&frame, &document, &placeRect, &clipRect, &frameInfo);
  }
  ~SiteWindowContext() {
    if (frame) frame->Release();
    if (document) document->Release();
  }
  SiteWindowContext(const SiteWindowContext&) = delete;
  SiteWindowContext& operator=(const SiteWindowContext&) = delete;

  IOleInPlaceFrame* frame = nullptr;
  IOleInPlaceUIWindow* document = nullptr;
  RECT placeRect{};
  RECT clipRect{};
  OLEINPLACEFRAMEINFO frameInfo{};
  HRESULT status = E_FAIL;
};

}  // namespace

// outer_ gets no AddRef: an aggregated object that counted its outer would keep both alive in a
// cycle. Without an outer, outer_ points to inner_, so one forwarding path serves both cases.
CRemoteDisplayActiveX::CRemoteDisplayActiveX(IUnknown* outer)
    : outer_(outer != nullptr ? outer : &inner_),
      events_(*this, DIID__IRemoteDisplayActiveXEvents) {
  control::ObjectCreated();
}

CRemoteDisplayActiveX::~CRemoteDisplayActiveX() {
  // The window goes first, while m_dialog and the other members still exist. It is destroyed
  // directly rather than through InPlaceDeactivate, so the site gets no deactivation calls from
  // here.
  DestroyControlWindow();
  events_.UnadviseAll();
  ReleaseAndClear(inPlaceSite_);
  ReleaseAndClear(clientSite_);
  ReleaseAndClear(viewAdvise_);
  ReleaseAndClear(oleAdviseHolder_);
  control::ObjectDestroyed();
}

// Answers for the control's own interfaces, whoever the outer is. IUnknown yields Inner itself,
// which an aggregating outer must hold to reach the real count; the other interfaces yield a
// pointer into the owner. The casts matter, because each base has its own vtable and a plain
// pointer to the object would not do for all of them.
STDMETHODIMP CRemoteDisplayActiveX::Inner::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  CRemoteDisplayActiveX& o = owner_;
  if (IsEqualIID(riid, IID_IUnknown)) *object = static_cast<IUnknown*>(this);
  else if (IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IRemoteDisplayActiveX))
    *object = static_cast<IRemoteDisplayActiveX*>(&o);
  else if (IsEqualIID(riid, IID_IPersist) || IsEqualIID(riid, IID_IPersistStreamInit))
    *object = static_cast<IPersistStreamInit*>(&o);
  else if (IsEqualIID(riid, IID_IPersistStorage)) *object = static_cast<IPersistStorage*>(&o);
  else if (IsEqualIID(riid, IID_IOleControl)) *object = static_cast<IOleControl*>(&o);
  else if (IsEqualIID(riid, IID_IOleObject)) *object = static_cast<IOleObject*>(&o);
  else if (IsEqualIID(riid, IID_IOleInPlaceActiveObject)) *object = static_cast<IOleInPlaceActiveObject*>(&o);
  else if (IsEqualIID(riid, IID_IOleWindow) || IsEqualIID(riid, IID_IOleInPlaceObject) ||
           IsEqualIID(riid, IID_IOleInPlaceObjectWindowless))
    *object = static_cast<IOleInPlaceObjectWindowless*>(&o);
  else if (IsEqualIID(riid, IID_IViewObject) || IsEqualIID(riid, IID_IViewObject2) ||
           IsEqualIID(riid, IID_IViewObjectEx))
    *object = static_cast<IViewObjectEx*>(&o);
  else if (IsEqualIID(riid, IID_IConnectionPointContainer)) *object = static_cast<IConnectionPointContainer*>(&o);
  else if (IsEqualIID(riid, IID_ISpecifyPropertyPages)) *object = static_cast<ISpecifyPropertyPages*>(&o);
  else if (IsEqualIID(riid, IID_IQuickActivate)) *object = static_cast<IQuickActivate*>(&o);
  else if (IsEqualIID(riid, IID_IObjectSafety)) *object = static_cast<IObjectSafety*>(&o);
  else if (IsEqualIID(riid, IID_IDataObject)) *object = static_cast<IDataObject*>(&o);
  else if (IsEqualIID(riid, IID_IProvideClassInfo) || IsEqualIID(riid, IID_IProvideClassInfo2))
    *object = static_cast<IProvideClassInfo2*>(&o);
  else if (IsEqualIID(riid, IID_ISupportErrorInfo)) *object = static_cast<ISupportErrorInfo*>(&o);
  if (*object == nullptr) return E_NOINTERFACE;
  // This AddRef goes through the pointer just returned: for Inner it raises references_, for
  // another interface it goes to outer_. The cast from void holds because a COM interface starts
  // with IUnknown's three entries.
  static_cast<IUnknown*>(*object)->AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CRemoteDisplayActiveX::Inner::AddRef() {
  return static_cast<ULONG>(::InterlockedIncrement(&owner_.references_));
}

STDMETHODIMP_(ULONG) CRemoteDisplayActiveX::Inner::Release() {
  const LONG left = ::InterlockedDecrement(&owner_.references_);
  if (left == 0) {
    // Guards against a release that the destructor's own calls could cause.
    owner_.references_ = 1;
    delete &owner_;
  }
  // Only the local copy may be used here, since after the delete neither the owner nor this inner
  // object exists.
  return static_cast<ULONG>(left);
}

STDMETHODIMP CRemoteDisplayActiveX::QueryInterface(REFIID riid, void** object) {
  return outer_->QueryInterface(riid, object);
}
STDMETHODIMP_(ULONG) CRemoteDisplayActiveX::AddRef() { return outer_->AddRef(); }
STDMETHODIMP_(ULONG) CRemoteDisplayActiveX::Release() { return outer_->Release(); }

// IDispatch.

STDMETHODIMP CRemoteDisplayActiveX::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}

STDMETHODIMP CRemoteDisplayActiveX::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  return control::ModuleTypeInfo(IID_IRemoteDisplayActiveX, info);
}

STDMETHODIMP CRemoteDisplayActiveX::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  ITypeInfo* info = nullptr;
  HRESULT result = control::ModuleTypeInfo(IID_IRemoteDisplayActiveX, &info);
  if (FAILED(result)) return result;
  result = ::DispGetIDsOfNames(info, names, count, ids);
  info->Release();
  return result;
}

STDMETHODIMP CRemoteDisplayActiveX::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* parameters,
                                           VARIANT* result, EXCEPINFO* exception, UINT* argumentError) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  ITypeInfo* info = nullptr;
  HRESULT status = control::ModuleTypeInfo(IID_IRemoteDisplayActiveX, &info);
  if (FAILED(status)) return status;
  // The type description calls the dual interface's own entries, converting the
  // arguments as the type library declares them.
  status = info->Invoke(static_cast<IRemoteDisplayActiveX*>(this), id, flags, parameters, result, exception,
                        argumentError);
  info->Release();
  return status;
}

// IRemoteDisplayActiveX.

STDMETHODIMP CRemoteDisplayActiveX::Start(BSTR IPAdd, short sRecType, short sWebUserID) {
  // The flag is what sets Start and Start_Zy apart: it changes how sRecType is turned into a width
  // and height. Start_Zy's last argument is not used.
  const ScreenSize size = ScreenSizeForRecorderType(sRecType, false);
  return StartWithSize(IPAdd, size.width, size.height, sWebUserID);
}

STDMETHODIMP CRemoteDisplayActiveX::Start_Zy(BSTR IPAdd, short sRecType, short sWebUserID, LONG) {
  const ScreenSize size = ScreenSizeForRecorderType(sRecType, true);
  return StartWithSize(IPAdd, size.width, size.height, sWebUserID);
}

HRESULT CRemoteDisplayActiveX::StartWithSize(BSTR address, int32_t width, int32_t height, int16_t webUserId) {
  // A null text is an empty one; wchar_t is UTF-16 on Windows.
  std::u16string text;
  // SysStringLen reads the stored length, so a text with embedded nulls is kept whole.
  if (address != nullptr)
    text.assign(reinterpret_cast<const char16_t*>(address), ::SysStringLen(address));
  // Stored before the pending flag is set, so that the paint that starts the session finds this
  // call's values. window_ is not checked, so this also runs before activation;
  // CreateControlWindow sizes the dialog again after creating it.
  m_dialog.core().StoreStart(text, width, height, webUserId);
  // The next paint starts the session; ask for one rather than wait for the platform.
  m_dialog.SetStartPending();
  m_dialog.ResizeToScreen();
  return S_OK;
}

// IPersist, IPersistStreamInit, IPersistStorage. The stream holds the extent's width and
// height ("_cx" and "_cy"), each 32 bits unsigned, in HIMETRIC.

STDMETHODIMP CRemoteDisplayActiveX::GetClassID(CLSID* classId) {
  if (classId == nullptr) return E_POINTER;
  *classId = CLSID_RemoteDisplayActiveX;
  return S_OK;
}

STDMETHODIMP CRemoteDisplayActiveX::IsDirty() { return dirty_ ? S_OK : S_FALSE; }

HRESULT CRemoteDisplayActiveX::WriteExtent(IStream* stream) const {
  const ULONG values[2] = {static_cast<ULONG>(extent_.cx), static_cast<ULONG>(extent_.cy)};
  ULONG written = 0;
  const HRESULT result = stream->Write(values, sizeof values, &written);
  if (FAILED(result)) return result;
  // A stream can take fewer bytes and still report success, so the count is checked too: 4 of the
  // 8 bytes written gives STG_E_MEDIUMFULL.
  return written == sizeof values ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT CRemoteDisplayActiveX::ReadExtent(IStream* stream) {
  ULONG values[2] = {0, 0};
  ULONG read = 0;
  const HRESULT result = stream->Read(values, sizeof values, &read);
  if (FAILED(result)) return result;
  // A short read can come back as S_FALSE, which FAILED does not catch. extent_ is set only after
  // all 8 bytes have arrived, so a failed load leaves the old size in place.
  if (read != sizeof values) return STG_E_READFAULT;
  extent_.cx = static_cast<LONG>(values[0]);
  extent_.cy = static_cast<LONG>(values[1]);
  return S_OK;
}

STDMETHODIMP CRemoteDisplayActiveX::Load(IStream* stream) {
  if (stream == nullptr) return E_POINTER;
  const HRESULT result = ReadExtent(stream);
  if (SUCCEEDED(result)) dirty_ = false;
  return result;
}

STDMETHODIMP CRemoteDisplayActiveX::Save(IStream* stream, BOOL clearDirty) {
  if (stream == nullptr) return E_POINTER;
  const HRESULT result = WriteExtent(stream);
  if (SUCCEEDED(result) && clearDirty) dirty_ = false;
  return result;
}

STDMETHODIMP CRemoteDisplayActiveX::GetSizeMax(ULARGE_INTEGER* size) {
  if (size == nullptr) return E_POINTER;
  size->QuadPart = 2 * sizeof(ULONG);
  return S_OK;
}

STDMETHODIMP CRemoteDisplayActiveX::InitNew() {
  extent_ = {kDefaultExtentHimetric, kDefaultExtentHimetric};
  dirty_ = false;
  return S_OK;
}

namespace {
const wchar_t kContentsStream[] = L"Contents";
}

STDMETHODIMP CRemoteDisplayActiveX::InitNew(IStorage* storage) {
  if (storage == nullptr) return E_POINTER;
  return InitNew();
}

STDMETHODIMP CRemoteDisplayActiveX::Load(IStorage* storage) {
  if (storage == nullptr) return E_POINTER;
  IStream* stream = nullptr;
  // Structured storage opens streams only in share-exclusive mode. A storage without this stream
  // fails here, and extent_ and dirty_ stay as they were.
  HRESULT result = storage->OpenStream(kContentsStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
  if (FAILED(result)) return result;
  result = Load(stream);
  stream->Release();
  return result;
}

STDMETHODIMP CRemoteDisplayActiveX::Save(IStorage* storage, BOOL) {
  if (storage == nullptr) return E_POINTER;
  IStream* stream = nullptr;
  // STGM_CREATE replaces an earlier stream of this name, so one storage can be saved into
  // repeatedly. The TRUE passed below clears dirty_ once the write has succeeded.
  HRESULT result = storage->CreateStream(kContentsStream, STGM_WRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0,
                                         &stream);
  if (FAILED(result)) return result;
  result = Save(stream, TRUE);
  stream->Release();
  return result;
}

STDMETHODIMP CRemoteDisplayActiveX::SaveCompleted(IStorage*) { return S_OK; }
STDMETHODIMP CRemoteDisplayActiveX::HandsOffStorage() { return S_OK; }

// IOleControl.

STDMETHODIMP CRemoteDisplayActiveX::GetControlInfo(CONTROLINFO* info) {
  if (info == nullptr) return E_POINTER;
  // No mnemonics: the dialog's own controls take their keys.
  info->cb = sizeof *info;
  info->hAccel = nullptr;
  info->cAccel = 0;
  info->dwFlags = 0;
  return S_OK;
}
STDMETHODIMP CRemoteDisplayActiveX::OnMnemonic(MSG*) { return S_OK; }
STDMETHODIMP CRemoteDisplayActiveX::OnAmbientPropertyChange(DISPID) { return S_OK; }
STDMETHODIMP CRemoteDisplayActiveX::FreezeEvents(BOOL) { return S_OK; }

// IOleObject.

STDMETHODIMP CRemoteDisplayActiveX::SetClientSite(IOleClientSite* site) {
  // AddRef comes before the old site's release, so setting the same site again cannot drop its
  // last reference. A null site just clears clientSite_.
  if (site) site->AddRef();
  ReleaseAndClear(clientSite_);
  clientSite_ = site;
  return S_OK;
}

STDMETHODIMP CRemoteDisplayActiveX::GetClientSite(IOleClientSite** site) {
  if (site == nullptr) return E_POINTER;
  *site = clientSite_;
  if (clientSite_) clientSite_->AddRef();
  return S_OK;
}

STDMETHODIMP CRemoteDisplayActiveX::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

STDMETHODIMP CRemoteDisplayActiveX::Close(DWORD) {
  // The window and the in-place site go first, then the event sinks, and the advise sinks hear of
  // the close last. On a control that is not active the first step returns at once.
  InPlaceDeactivate();
  events_.UnadviseAll();
  if (oleAdviseHolder_) oleAdviseHolder_->SendOnClose();
  return S_OK;
}

STDMETHODIMP CRemoteDisplayActiveX::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }
STDMETHODIMP CRemoteDisplayActiveX::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
  if (moniker) *moniker = nullptr;
  return E_NOTIMPL;
}
STDMETHODIMP CRemoteDisplayActiveX::InitFromData(IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }
STDMETHODIMP CRemoteDisplayActiveX::GetClipboardData(DWORD, IDataObject** data) {
  if (data) *data = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CRemoteDisplayActiveX::DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent,
                                           LPCRECT position) {
  switch (verb) {
    // These verbs also make the control UI-active; OLEIVERB_INPLACEACTIVATE stops at a visible
    // window.
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_UIACTIVATE:
      return ActivateInPlace(site, parent, position, true);
    case OLEIVERB_INPLACEACTIVATE:
      return ActivateInPlace(site, parent, position, false);
    case OLEIVERB_HIDE:
      if (window_) ::ShowWindow(window_, SW_HIDE);
      return S_OK;
    case OLEIVERB_DISCARDUNDOSTATE:
      return S_OK;
    default:
      // Positive numbers are an object's own verbs, and none is defined here: verb 1 gives
      // OLEOBJ_S_INVALIDVERB, a success code, while an unhandled negative verb gives E_NOTIMPL.
      return verb > 0 ? OLEOBJ_S_INVALIDVERB : E_NOTIMPL;
  }
}

HRESULT CRemoteDisplayActiveX::ActivateInPlace(IOleClientSite* site, HWND parent, LPCRECT position,
                                               bool uiActivate) {
  if (site == nullptr) site = clientSite_;
  if (site == nullptr) return E_UNEXPECTED;
  // A set inPlaceSite_ means the site has already been asked and told, so a repeated verb does not
  // announce the activation again. The reference from QueryInterface stays in the member until
  // InPlaceDeactivate or the destructor releases it.
  if (inPlaceSite_ == nullptr) {
    IOleInPlaceSite* inPlaceSite = nullptr;
    if (FAILED(site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlaceSite))))
      return E_NOINTERFACE;
    // A refusal comes as S_FALSE, which is a success code, so only S_OK may pass.
    if (inPlaceSite->CanInPlaceActivate() != S_OK) {
      inPlaceSite->Release();
      return E_FAIL;
    }
    inPlaceSite_ = inPlaceSite;
    inPlaceSite_->OnInPlaceActivate();
  }

  SiteWindowContext context(inPlaceSite_);
  // The verb's rectangle, when given, replaces the site's, both for a new window and for moving an
  // existing one.
  if (position != nullptr) context.placeRect = *position;
  if (!window_) {
    HWND siteWindow = nullptr;
    // parent is only the fallback when the site names no window. Without either there is nothing
    // to be a child of, and the activation fails.
    if (FAILED(inPlaceSite_->GetWindow(&siteWindow)) || siteWindow == nullptr) siteWindow = parent;
    if (siteWindow == nullptr || !CreateControlWindow(siteWindow, context.placeRect)) return E_FAIL;
  } else if (SUCCEEDED(context.status)) {
    SetObjectRects(&context.placeRect, &context.clipRect);
  }
  ::ShowWindow(window_, SW_SHOW);

  if (uiActivate && !uiActive_) {
    // Set before the calls out, so that a nested activation does not announce the control a second
    // time.
    uiActive_ = true;
    inPlaceSite_->OnUIActivate();
    // From here the frame and the document treat this object as the active one, until UIDeactivate
    // passes them null. The null border space that follows tells them that the control brings no
    // tools of its own.
    if (context.frame) context.frame->SetActiveObject(static_cast<IOleInPlaceActiveObject*>(this), nullptr);
    if (context.document) context.document->SetActiveObject(static_cast<IOleInPlaceActiveObject*>(this), nullptr);
    if (context.frame) context.frame->SetBorderSpace(nullptr);
    if (context.document) context.document->SetBorderSpace(nullptr);
  }
  return S_OK;
}

bool CRemoteDisplayActiveX::CreateControlWindow(HWND parent, const RECT& position) {
  if (!RegisterWindowClass()) return false;
  // The rectangle holds edges while the call wants a size: {10, 20, 110, 70} makes a window of 100
  // by 50 at (10, 20) in the parent.
  window_ = ::CreateWindowExW(0, kWindowClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                              position.left, position.top, position.right - position.left,
                              position.bottom - position.top, parent, nullptr, control::ModuleHandle(), nullptr);
  if (window_ == nullptr) return false;
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProcedure));
  // The dialog fills the control's window from its top-left corner and shows itself.
  m_dialog.Create(window_);
  m_dialog.ResizeToScreen();
  return true;
}

void CRemoteDisplayActiveX::DestroyControlWindow() {
  if (window_ == nullptr) return;
  HWND window = window_;
  // Cleared before the destruction, so that a call coming back in from DestroyWindow finds no
  // window and returns at once.
  window_ = nullptr;
  ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  // The dialog's window goes with it, and its destruction stops the session.
  ::DestroyWindow(window);
}

LRESULT CALLBACK CRemoteDisplayActiveX::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // BeginPaint and EndPaint validate the update region; without them Windows would keep sending
    // WM_PAINT.
    case WM_PAINT: {
      // The control draws nothing itself; the dialog covers its window.
      PAINTSTRUCT paint;
      ::BeginPaint(window, &paint);
      ::EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      // Tells Windows that the background is done, so nothing is painted beneath the dialog and
      // resizing flickers less.
      return 1;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

STDMETHODIMP CRemoteDisplayActiveX::EnumVerbs(IEnumOLEVERB** verbs) {
  if (verbs == nullptr) return E_POINTER;
  return ::OleRegEnumVerbs(CLSID_RemoteDisplayActiveX, verbs);
}

STDMETHODIMP CRemoteDisplayActiveX::Update() { return S_OK; }
STDMETHODIMP CRemoteDisplayActiveX::IsUpToDate() { return S_OK; }

STDMETHODIMP CRemoteDisplayActiveX::GetUserClassID(CLSID* classId) { return GetClassID(classId); }

STDMETHODIMP CRemoteDisplayActiveX::GetUserType(DWORD form, LPOLESTR* userType) {
  if (userType == nullptr) return E_POINTER;
  (void)form;
  // The array's size includes the terminating null: 27 characters of 2 bytes make 54. The memory
  // comes from the COM task allocator because the caller frees it.
  const size_t bytes = sizeof kUserType;
  *userType = static_cast<LPOLESTR>(::CoTaskMemAlloc(bytes));
  if (*userType == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*userType, kUserType, bytes);
  return S_OK;
}

STDMETHODIMP CRemoteDisplayActiveX::SetExtent(DWORD aspect, SIZEL* size) {
  if (size == nullptr) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  // Only a real change marks the control dirty, so a container that sets the same size again
  // causes no needless save. The window is not resized here; that is the work of SetObjectRects,
  // which takes pixels rather than HIMETRIC.
  if (size->cx != extent_.cx || size->cy != extent_.cy) dirty_ = true;
  extent_ = *size;
  return S_OK;
}

STDMETHODIMP CRemoteDisplayActiveX::GetExtent(DWORD aspect, SIZEL* size) {
  if (size == nullptr) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  *size = extent_;
  return S_OK;
}

STDMETHODIMP CRemoteDisplayActiveX::Advise(IAdviseSink* sink, DWORD* connection) {
  if (connection == nullptr) return E_POINTER;
  *connection = 0;
  // The holder is made at the first Advise; until then Unadvise reports OLE_E_NOCONNECTION and
  // EnumAdvise fails with a null result.
  if (oleAdviseHolder_ == nullptr) {
    const HRESULT result = ::CreateOleAdviseHolder(&oleAdviseHolder_);
    if (FAILED(result)) return result;
  }
  return oleAdviseHolder_->Advise(sink, connection);
}

STDMETHODIMP CRemoteDisplayActiveX::Unadvise(DWORD connection) {
  if (oleAdviseHolder_ == nullptr) return OLE_E_NOCONNECTION;
  return oleAdviseHolder_->Unadvise(connection);
}

STDMETHODIMP CRemoteDisplayActiveX::EnumAdvise(IEnumSTATDATA** advises) {
  if (advises == nullptr) return E_POINTER;
  *advises = nullptr;
  if (oleAdviseHolder_ == nullptr) return E_FAIL;
  return oleAdviseHolder_->EnumAdvise(advises);
}

STDMETHODIMP CRemoteDisplayActiveX::GetMiscStatus(DWORD, DWORD* status) {
  if (status == nullptr) return E_POINTER;
  *status = kMiscStatus;
  return S_OK;
}

STDMETHODIMP CRemoteDisplayActiveX::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

// IOleWindow, IOleInPlaceObjectWindowless, IOleInPlaceActiveObject.

STDMETHODIMP CRemoteDisplayActiveX::GetWindow(HWND* window) {
  if (window == nullptr) return E_POINTER;
  *window = window_;
  return window_ ? S_OK : E_FAIL;
}

STDMETHODIMP CRemoteDisplayActiveX::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

STDMETHODIMP CRemoteDisplayActiveX::InPlaceDeactivate() {
  if (inPlaceSite_ == nullptr && window_ == nullptr) return S_OK;
  // UI state goes first, because UIDeactivate still needs the site. The site hears of the
  // deactivation after the window is gone, and only then is it released.
  UIDeactivate();
  DestroyControlWindow();
  if (inPlaceSite_) {
    inPlaceSite_->OnInPlaceDeactivate();
    ReleaseAndClear(inPlaceSite_);
  }
  return S_OK;
}

STDMETHODIMP CRemoteDisplayActiveX::UIDeactivate() {
  if (!uiActive_) return S_OK;
  // Cleared before the site is called, so that a nested call returns at once.
  uiActive_ = false;
  if (inPlaceSite_) {
    {
      // The inner block ends this object's life early: the frame and the document are released
      // before OnUIDeactivate is sent.
      SiteWindowContext context(inPlaceSite_);
      if (SUCCEEDED(context.status)) {
        if (context.document) context.document->SetActiveObject(nullptr, nullptr);
        if (context.frame) context.frame->SetActiveObject(nullptr, nullptr);
      }
    }
    // FALSE says that there is no undo state to keep, in line with ReactivateAndUndo, which is not
    // implemented.
    inPlaceSite_->OnUIDeactivate(FALSE);
  }
  return S_OK;
}

STDMETHODIMP CRemoteDisplayActiveX::SetObjectRects(LPCRECT position, LPCRECT) {
  if (position == nullptr) return E_POINTER;
  // Without a window there is nothing to move and the call succeeds; ActivateInPlace places the
  // window when it makes it. The flags keep the stacking order and the focus as they are.
  if (window_)
    ::SetWindowPos(window_, nullptr, position->left, position->top, position->right - position->left,
                   position->bottom - position->top, SWP_NOZORDER | SWP_NOACTIVATE);
  return S_OK;
}

STDMETHODIMP CRemoteDisplayActiveX::ReactivateAndUndo() { return E_NOTIMPL; }

STDMETHODIMP CRemoteDisplayActiveX::OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT* result) {
  // Never windowless: messages reach the control's own window instead.
  if (result) *result = 0;
  return S_FALSE;
}

STDMETHODIMP CRemoteDisplayActiveX::GetDropTarget(IDropTarget** target) {
  if (target == nullptr) return E_POINTER;
  *target = nullptr;
  return E_NOTIMPL;
}

// S_FALSE means that the key was not translated, so the caller goes on handling the message.
STDMETHODIMP CRemoteDisplayActiveX::TranslateAccelerator(LPMSG) { return S_FALSE; }
STDMETHODIMP CRemoteDisplayActiveX::OnFrameWindowActivate(BOOL) { return S_OK; }
STDMETHODIMP CRemoteDisplayActiveX::OnDocWindowActivate(BOOL) { return S_OK; }
STDMETHODIMP CRemoteDisplayActiveX::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) { return S_OK; }
STDMETHODIMP CRemoteDisplayActiveX::EnableModeless(BOOL) { return S_OK; }

// IViewObject, IViewObject2, IViewObjectEx.

STDMETHODIMP CRemoteDisplayActiveX::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC drawDc,
                                         LPCRECTL bounds, LPCRECTL, BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (drawDc == nullptr || bounds == nullptr) return E_INVALIDARG;
  return S_OK;
}

STDMETHODIMP CRemoteDisplayActiveX::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** colours) {
  if (colours == nullptr) return E_POINTER;
  *colours = nullptr;
  return S_FALSE;
}

STDMETHODIMP CRemoteDisplayActiveX::Freeze(DWORD, LONG, void*, DWORD* freeze) {
  if (freeze) *freeze = 0;
  return E_NOTIMPL;
}
STDMETHODIMP CRemoteDisplayActiveX::Unfreeze(DWORD) { return E_NOTIMPL; }

STDMETHODIMP CRemoteDisplayActiveX::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) {
  // AddRef comes first, as in SetClientSite, so advising the same sink again cannot free it. One
  // sink is held at a time, and null removes it.
  if (sink) sink->AddRef();
  ReleaseAndClear(viewAdvise_);
  viewAdvise_ = sink;
  viewAdviseAspects_ = aspects;
  viewAdviseFlags_ = flags;
  return S_OK;
}

STDMETHODIMP CRemoteDisplayActiveX::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
  if (aspects) *aspects = viewAdviseAspects_;
  if (flags) *flags = viewAdviseFlags_;
  if (sink) {
    *sink = viewAdvise_;
    if (viewAdvise_) viewAdvise_->AddRef();
  }
  return S_OK;
}

STDMETHODIMP CRemoteDisplayActiveX::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) {
  return GetExtent(aspect, size);
}

STDMETHODIMP CRemoteDisplayActiveX::GetRect(DWORD aspect, LPRECTL rect) {
  if (rect == nullptr) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  *rect = {0, 0, extent_.cx, extent_.cy};
  return S_OK;
}

STDMETHODIMP CRemoteDisplayActiveX::GetViewStatus(DWORD* status) {
  if (status == nullptr) return E_POINTER;
  *status = VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND;
  return S_OK;
}

STDMETHODIMP CRemoteDisplayActiveX::QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT location, LONG, DWORD* hit) {
  // PtInRect leaves out the right and bottom edges: with bounds {0, 0, 100, 50}, the point (99,
  // 49) hits and (100, 10) is outside.
  if (bounds == nullptr || hit == nullptr) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  *hit = ::PtInRect(bounds, location) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
  return S_OK;
}

STDMETHODIMP CRemoteDisplayActiveX::QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT location, LONG, DWORD* hit) {
  if (bounds == nullptr || location == nullptr || hit == nullptr) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  // IntersectRect needs a place for the overlap, though only its result counts. Rectangles that
  // merely touch do not hit: {0, 0, 100, 50} and {100, 0, 120, 20} give HITRESULT_OUTSIDE.
  RECT overlap;
  *hit = ::IntersectRect(&overlap, bounds, location) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
  return S_OK;
}

STDMETHODIMP CRemoteDisplayActiveX::GetNaturalExtent(DWORD, LONG, DVTARGETDEVICE*, HDC, DVEXTENTINFO*, LPSIZEL) {
  return E_NOTIMPL;
}

// IConnectionPointContainer.

STDMETHODIMP CRemoteDisplayActiveX::EnumConnectionPoints(IEnumConnectionPoints** points) {
  return control::CreateConnectionPointEnumerator(&events_, points);
}

STDMETHODIMP CRemoteDisplayActiveX::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  if (point == nullptr) return E_POINTER;
  *point = nullptr;
  if (!IsEqualIID(riid, DIID__IRemoteDisplayActiveXEvents)) return CONNECT_E_NOCONNECTION;
  *point = &events_;
  // The point counts on the control, so this keeps the whole control alive while the caller holds
  // the point.
  events_.AddRef();
  return S_OK;
}

// ISpecifyPropertyPages.

STDMETHODIMP CRemoteDisplayActiveX::GetPages(CAUUID* pages) {
  if (pages == nullptr) return E_POINTER;
  pages->cElems = 0;
  pages->pElems = nullptr;
  return S_OK;
}

// IQuickActivate.

STDMETHODIMP CRemoteDisplayActiveX::QuickActivate(QACONTAINER* container, QACONTROL* control) {
  // Does in one call what a container otherwise does through SetClientSite, SetAdvise,
  // GetMiscStatus, GetViewStatus and the connection point's Advise.
  if (container == nullptr || control == nullptr) return E_POINTER;
  if (container->cbSize < sizeof(QACONTAINER) || control->cbSize < sizeof(QACONTROL)) return E_INVALIDARG;
  SetClientSite(container->pClientSite);
  if (container->pAdviseSink) SetAdvise(DVASPECT_CONTENT, 0, container->pAdviseSink);
  // The caller's size is kept across the memset and put back, so a larger structure is cleared to
  // its own end and still states its true size.
  const ULONG size = control->cbSize;
  std::memset(control, 0, size);
  control->cbSize = size;
  control->dwMiscStatus = kMiscStatus;
  GetViewStatus(&control->dwViewStatus);
  // An Advise that fails leaves the cookie at 0, and the activation still succeeds.
  if (container->pUnkEventSink) events_.Advise(container->pUnkEventSink, &control->dwEventCookie);
  return S_OK;
}

STDMETHODIMP CRemoteDisplayActiveX::SetContentExtent(LPSIZEL size) { return SetExtent(DVASPECT_CONTENT, size); }
STDMETHODIMP CRemoteDisplayActiveX::GetContentExtent(LPSIZEL size) { return GetExtent(DVASPECT_CONTENT, size); }

// IObjectSafety.

STDMETHODIMP CRemoteDisplayActiveX::GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) {
  if (supported == nullptr || enabled == nullptr) return E_POINTER;
  *supported = 0;
  *enabled = 0;
  IUnknown* probe = nullptr;
  // QueryInterface shows whether the control, or its outer when aggregated, has riid at all. The
  // reference is only a probe and goes back at once.
  if (FAILED(QueryInterface(riid, reinterpret_cast<void**>(&probe)))) return E_NOINTERFACE;
  probe->Release();
  *supported = INTERFACESAFE_FOR_UNTRUSTED_CALLER;
  *enabled = safetyEnabled_;
  return S_OK;
}

STDMETHODIMP CRemoteDisplayActiveX::SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) {
  // One option is supported. Any other bit in mask, such as INTERFACESAFE_FOR_UNTRUSTED_DATA, is
  // refused before anything changes.
  if (mask & ~DWORD{INTERFACESAFE_FOR_UNTRUSTED_CALLER}) return E_FAIL;
  IUnknown* probe = nullptr;
  if (FAILED(QueryInterface(riid, reinterpret_cast<void**>(&probe)))) return E_NOINTERFACE;
  probe->Release();
  // Only the bits in mask change: with safetyEnabled_ at 1, mask 1 and enabled 0 give 0, while
  // mask 0 leaves it at 1. The value is shared by all interfaces, not kept per riid.
  safetyEnabled_ = (safetyEnabled_ & ~mask) | (enabled & mask);
  return S_OK;
}

// IDataObject: the control renders no data of its own.

STDMETHODIMP CRemoteDisplayActiveX::GetData(FORMATETC* format, STGMEDIUM* medium) {
  if (format == nullptr || medium == nullptr) return E_POINTER;
  // No format is on offer, so GetData, GetDataHere and QueryGetData give this same answer to
  // whatever format is named.
  return DV_E_FORMATETC;
}
STDMETHODIMP CRemoteDisplayActiveX::GetDataHere(FORMATETC* format, STGMEDIUM* medium) {
  if (format == nullptr || medium == nullptr) return E_POINTER;
  return DV_E_FORMATETC;
}
STDMETHODIMP CRemoteDisplayActiveX::QueryGetData(FORMATETC* format) {
  if (format == nullptr) return E_POINTER;
  return DV_E_FORMATETC;
}
STDMETHODIMP CRemoteDisplayActiveX::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) {
  if (out == nullptr) return E_POINTER;
  // The device pointer is cleared even though the call fails, as IDataObject asks of this method.
  out->ptd = nullptr;
  return E_NOTIMPL;
}
STDMETHODIMP CRemoteDisplayActiveX::SetData(FORMATETC*, STGMEDIUM*, BOOL) { return E_NOTIMPL; }
STDMETHODIMP CRemoteDisplayActiveX::EnumFormatEtc(DWORD, IEnumFORMATETC** formats) {
  if (formats == nullptr) return E_POINTER;
  *formats = nullptr;
  return E_NOTIMPL;
}
STDMETHODIMP CRemoteDisplayActiveX::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD* connection) {
  if (connection) *connection = 0;
  return OLE_E_ADVISENOTSUPPORTED;
}
STDMETHODIMP CRemoteDisplayActiveX::DUnadvise(DWORD) { return OLE_E_ADVISENOTSUPPORTED; }
STDMETHODIMP CRemoteDisplayActiveX::EnumDAdvise(IEnumSTATDATA** advises) {
  if (advises) *advises = nullptr;
  return OLE_E_ADVISENOTSUPPORTED;
}

// IProvideClassInfo2.

STDMETHODIMP CRemoteDisplayActiveX::GetClassInfo(ITypeInfo** info) {
  // Describes the class, where GetTypeInfo describes the dispatch interface; a host can find the
  // event interface from here.
  return control::ModuleTypeInfo(CLSID_RemoteDisplayActiveX, info);
}

STDMETHODIMP CRemoteDisplayActiveX::GetGUID(DWORD kind, GUID* guid) {
  if (guid == nullptr) return E_POINTER;
  // The event interface is the one GUID given out, and the same one that FindConnectionPoint
  // accepts, so a host can go straight from here to the connection point.
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
    *guid = GUID_NULL;
    return E_INVALIDARG;
  }
  *guid = DIID__IRemoteDisplayActiveXEvents;
  return S_OK;
}

// ISupportErrorInfo.

STDMETHODIMP CRemoteDisplayActiveX::InterfaceSupportsErrorInfo(REFIID riid) {
  return IsEqualIID(riid, IID_IRemoteDisplayActiveX) ? S_OK : S_FALSE;
}

}  // namespace remote_display
