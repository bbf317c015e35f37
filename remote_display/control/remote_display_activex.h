#pragma once
// CRemoteDisplayActiveX for Windows: the remote display control as a COM object that a
// container sites, activates in place, sizes and draws. It always has a window of its
// own, which holds the dialog's window at its top-left corner; it draws nothing itself.
// Start and Start_Zy choose the screen size from the recorder type, store the address
// and the web user ID in the dialog, size it and let its next paint start the session.
//
// The object can be aggregated: `outer_` is the controlling unknown (the aggregating
// object's, or the object's own inner unknown), and every interface's IUnknown methods
// go to it.

#include <windows.h>
#include <ole2.h>
#include <olectl.h>
#include <objsafe.h>

#include <cstdint>
#include <string>

#include "remote_display/control/connection_point.h"
#include "remote_display/win32_dialog/remote_disp_dialog.h"
#include "remote_display/control/vistorel_idl.h"

namespace remote_display {

class CRemoteDisplayActiveX final : public IRemoteDisplayActiveX,
                                    public IPersistStreamInit,
                                    public IPersistStorage,
                                    public IOleControl,
                                    public IOleObject,
                                    public IOleInPlaceActiveObject,
                                    public IOleInPlaceObjectWindowless,
                                    public IViewObjectEx,
                                    public IConnectionPointContainer,
                                    public ISpecifyPropertyPages,
                                    public IQuickActivate,
                                    public IObjectSafety,
                                    public IDataObject,
                                    public IProvideClassInfo2,
                                    public ISupportErrorInfo {
 public:
  // OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
  // OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST.
  static constexpr DWORD kMiscStatus = 131473;
  // Two inches square until the container sets another extent.
  static constexpr LONG kDefaultExtentHimetric = 5080;

  // Made by the class factory with a reference count of one on the inner unknown.
  explicit CRemoteDisplayActiveX(IUnknown* outer);
  CRemoteDisplayActiveX(const CRemoteDisplayActiveX&) = delete;
  CRemoteDisplayActiveX& operator=(const CRemoteDisplayActiveX&) = delete;

  // The non-delegating unknown, which the factory hands out (an aggregating object keeps it).
  IUnknown* InnerUnknown() { return &inner_; }

  // IUnknown, through the controlling unknown.
  STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IDispatch, from the type library.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID locale, WORD flags, DISPPARAMS* parameters,
                      VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

  // IRemoteDisplayActiveX. Neither ever fails; session problems show in the dialog.
  STDMETHODIMP Start(BSTR IPAdd, short sRecType, short sWebUserID) override;
  // `Securebit` is accepted and has no effect: every session tries TLS first.
  STDMETHODIMP Start_Zy(BSTR IPAdd, short sRecType, short sWebUserID, LONG Securebit) override;

  // IPersist, IPersistStreamInit and IPersistStorage: only the extent is kept.
  STDMETHODIMP GetClassID(CLSID* classId) override;
  STDMETHODIMP IsDirty() override;
  STDMETHODIMP Load(IStream* stream) override;
  STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override;
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;
  STDMETHODIMP InitNew() override;
  STDMETHODIMP InitNew(IStorage* storage) override;
  STDMETHODIMP Load(IStorage* storage) override;
  STDMETHODIMP Save(IStorage* storage, BOOL sameAsLoad) override;
  STDMETHODIMP SaveCompleted(IStorage* storage) override;
  STDMETHODIMP HandsOffStorage() override;

  // IOleControl.
  STDMETHODIMP GetControlInfo(CONTROLINFO* info) override;
  STDMETHODIMP OnMnemonic(MSG* message) override;
  STDMETHODIMP OnAmbientPropertyChange(DISPID id) override;
  STDMETHODIMP FreezeEvents(BOOL freeze) override;

  // IOleObject.
  STDMETHODIMP SetClientSite(IOleClientSite* site) override;
  STDMETHODIMP GetClientSite(IOleClientSite** site) override;
  STDMETHODIMP SetHostNames(LPCOLESTR containerApp, LPCOLESTR containerObject) override;
  STDMETHODIMP Close(DWORD saveOption) override;
  STDMETHODIMP SetMoniker(DWORD which, IMoniker* moniker) override;
  STDMETHODIMP GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
  STDMETHODIMP InitFromData(IDataObject* data, BOOL creation, DWORD reserved) override;
  STDMETHODIMP GetClipboardData(DWORD reserved, IDataObject** data) override;
  STDMETHODIMP DoVerb(LONG verb, LPMSG message, IOleClientSite* site, LONG index, HWND parent,
                      LPCRECT position) override;
  STDMETHODIMP EnumVerbs(IEnumOLEVERB** verbs) override;
  STDMETHODIMP Update() override;
  STDMETHODIMP IsUpToDate() override;
  STDMETHODIMP GetUserClassID(CLSID* classId) override;
  STDMETHODIMP GetUserType(DWORD form, LPOLESTR* userType) override;
  STDMETHODIMP SetExtent(DWORD aspect, SIZEL* size) override;
  STDMETHODIMP GetExtent(DWORD aspect, SIZEL* size) override;
  STDMETHODIMP Advise(IAdviseSink* sink, DWORD* connection) override;
  STDMETHODIMP Unadvise(DWORD connection) override;
  STDMETHODIMP EnumAdvise(IEnumSTATDATA** advises) override;
  STDMETHODIMP GetMiscStatus(DWORD aspect, DWORD* status) override;
  STDMETHODIMP SetColorScheme(LOGPALETTE* palette) override;

  // IOleWindow, IOleInPlaceObject(Windowless) and IOleInPlaceActiveObject.
  STDMETHODIMP GetWindow(HWND* window) override;
  STDMETHODIMP ContextSensitiveHelp(BOOL enter) override;
  STDMETHODIMP InPlaceDeactivate() override;
  STDMETHODIMP UIDeactivate() override;
  STDMETHODIMP SetObjectRects(LPCRECT position, LPCRECT clip) override;
  STDMETHODIMP ReactivateAndUndo() override;
  STDMETHODIMP OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  STDMETHODIMP GetDropTarget(IDropTarget** target) override;
  STDMETHODIMP TranslateAccelerator(LPMSG message) override;
  STDMETHODIMP OnFrameWindowActivate(BOOL activate) override;
  STDMETHODIMP OnDocWindowActivate(BOOL activate) override;
  STDMETHODIMP ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frameWindow) override;
  STDMETHODIMP EnableModeless(BOOL enable) override;

  // IViewObject, IViewObject2 and IViewObjectEx: drawing succeeds and draws nothing.
  STDMETHODIMP Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device, HDC targetDc,
                    HDC drawDc, LPCRECTL bounds, LPCRECTL windowBounds, BOOL(STDMETHODCALLTYPE* cont)(ULONG_PTR),
                    ULONG_PTR continueArgument) override;
  STDMETHODIMP GetColorSet(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device, HDC targetDc,
                           LOGPALETTE** colours) override;
  STDMETHODIMP Freeze(DWORD aspect, LONG index, void* aspectInfo, DWORD* freeze) override;
  STDMETHODIMP Unfreeze(DWORD freeze) override;
  STDMETHODIMP SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override;
  STDMETHODIMP GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override;
  STDMETHODIMP GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device, LPSIZEL size) override;
  STDMETHODIMP GetRect(DWORD aspect, LPRECTL rect) override;
  STDMETHODIMP GetViewStatus(DWORD* status) override;
  STDMETHODIMP QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT location, LONG closeHint, DWORD* hit) override;
  STDMETHODIMP QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT location, LONG closeHint, DWORD* hit) override;
  STDMETHODIMP GetNaturalExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device, HDC targetDc,
                                DVEXTENTINFO* extentInfo, LPSIZEL size) override;

  // IConnectionPointContainer: one connection point, for the events (none is fired).
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** points) override;
  STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

  // ISpecifyPropertyPages: no pages.
  STDMETHODIMP GetPages(CAUUID* pages) override;

  // IQuickActivate.
  STDMETHODIMP QuickActivate(QACONTAINER* container, QACONTROL* control) override;
  STDMETHODIMP SetContentExtent(LPSIZEL size) override;
  STDMETHODIMP GetContentExtent(LPSIZEL size) override;

  // IObjectSafety: safe for untrusted callers, nothing else.
  STDMETHODIMP GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) override;
  STDMETHODIMP SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) override;

  // IDataObject: nothing to offer.
  STDMETHODIMP GetData(FORMATETC* format, STGMEDIUM* medium) override;
  STDMETHODIMP GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
  STDMETHODIMP QueryGetData(FORMATETC* format) override;
  STDMETHODIMP GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
  STDMETHODIMP SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  STDMETHODIMP EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override;
  STDMETHODIMP DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
  STDMETHODIMP DUnadvise(DWORD connection) override;
  STDMETHODIMP EnumDAdvise(IEnumSTATDATA** advises) override;

  // IProvideClassInfo and IProvideClassInfo2.
  STDMETHODIMP GetClassInfo(ITypeInfo** info) override;
  STDMETHODIMP GetGUID(DWORD kind, GUID* guid) override;

  // ISupportErrorInfo.
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override;

  CRemoteDispDialog& dialog() { return m_dialog; }
  // What the last Start stored: the screen size and the address up to its first colon.
  int32_t screenWidth() const { return m_dialog.core().width(); }
  int32_t screenHeight() const { return m_dialog.core().height(); }
  const std::u16string& hostAddress() const { return m_dialog.core().address(); }
  HWND controlWindow() const { return window_; }

 private:
  class Inner final : public IUnknown {
   public:
    explicit Inner(CRemoteDisplayActiveX& owner) : owner_(owner) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

   private:
    CRemoteDisplayActiveX& owner_;
  };

  ~CRemoteDisplayActiveX();
  HRESULT StartWithSize(BSTR address, int32_t width, int32_t height, int16_t webUserId);
  HRESULT ActivateInPlace(IOleClientSite* site, HWND parent, LPCRECT position, bool uiActivate);
  bool CreateControlWindow(HWND parent, const RECT& position);
  void DestroyControlWindow();
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  HRESULT WriteExtent(IStream* stream) const;
  HRESULT ReadExtent(IStream* stream);

  Inner inner_{*this};
  IUnknown* outer_;
  LONG references_ = 1;

  CRemoteDispDialog m_dialog;

  control::EventConnectionPoint events_;
  SIZEL extent_{kDefaultExtentHimetric, kDefaultExtentHimetric};
  bool dirty_ = false;
  DWORD safetyEnabled_ = 0;
  IOleClientSite* clientSite_ = nullptr;
  IOleInPlaceSite* inPlaceSite_ = nullptr;
  IAdviseSink* viewAdvise_ = nullptr;
  DWORD viewAdviseAspects_ = 0;
  DWORD viewAdviseFlags_ = 0;
  IOleAdviseHolder* oleAdviseHolder_ = nullptr;
  bool uiActive_ = false;
  HWND window_ = nullptr;
};

}  // namespace remote_display
