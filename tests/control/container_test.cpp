// A container that creates the control by its program and class identifiers, finds its
// interfaces, sites it in a window, activates it in place and starts it; and the module
// loaded directly, for its class factory and unload answer.

#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>
#include <olectl.h>
#include <objsafe.h>

#include <string>

#include "control_site.h"
#include "remote_display/control/vistorel_idl.h"
#include "test_support.h"

namespace control_test {
namespace {

// Holds an interface pointer and releases it.
template <typename T>
class Held {
 public:
  Held() = default;
  ~Held() { Reset(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  // Gives the pointer's address to a call that fills it in with a reference of its own. What was
  // held is released first, so reusing the holder does not leak the earlier reference.
  T** Out() {
    Reset();
    return &pointer_;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  T* operator->() const { return pointer_; }
  T* get() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // Clears the pointer after releasing it, so that a later Reset or the destructor does not
  // release the same reference twice.
  void Reset() {
    if (pointer_) pointer_->Release();
    pointer_ = nullptr;
  }

 private:
  T* pointer_ = nullptr;
};

// A top-level window, created without WS_VISIBLE, that serves as the parent for the control. The
// class stays registered for the life of the process, so when a later test constructs another
// frame its registration fails and the window is created from the existing class.
class FrameWindow {
 public:
  FrameWindow() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &::DefWindowProcW;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VistorelTestFrame";
    ::RegisterClassW(&windowClass);
    window_ = ::CreateWindowExW(0, L"VistorelTestFrame", L"control test", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0,
                                1200, 1000, nullptr, nullptr, windowClass.hInstance, nullptr);
  }
  ~FrameWindow() {
    if (window_) ::DestroyWindow(window_);
  }
  FrameWindow(const FrameWindow&) = delete;
  FrameWindow& operator=(const FrameWindow&) = delete;
  HWND get() const { return window_; }

 private:
  HWND window_ = nullptr;
};

// Measures the outer rectangle, frame included, so the sizes the tests expect are whole-window
// sizes and not client areas.
SIZE WindowSize(HWND window) {
  RECT rect{};
  ::GetWindowRect(window, &rect);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

// Registers the control and starts OLE before a test body runs. The frame window is a member, so
// it already exists when SetUp starts and is destroyed after TearDown.
class Container : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(registration_.Register(), 0);
    ASSERT_TRUE(SUCCEEDED(::OleInitialize(nullptr)));
    oleStarted_ = true;
    ASSERT_NE(frame_.get(), nullptr);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, and OleUninitialize has to balance a
    // successful OleInitialize, hence the flag. The interface holders are locals of the test
    // bodies, so they have released their pointers by this time.
    if (oleStarted_) {
      ::CoFreeUnusedLibraries();
      ::OleUninitialize();
    }
  }

  ControlRegistration registration_;
  FrameWindow frame_;
  bool oleStarted_ = false;
};

TEST_F(Container, CreatesTheControlByProgIdAndByClassIdWithEveryInterface) {
  for (const wchar_t* progId : {L"Vistorel.RemoteDisplayActiveX", L"Vistorel.RemoteDisplayActive.1"}) {
    CLSID found{};
    ASSERT_EQ(::CLSIDFromProgID(progId, &found), S_OK);
    EXPECT_TRUE(IsEqualCLSID(found, CLSID_RemoteDisplayActiveX));
  }
  // This first IUnknown pointer is the reference for the identity checks below: COM requires one
  // object to return the same IUnknown pointer through whichever interface it is asked.
  Held<IUnknown> control;
  ASSERT_EQ(::CoCreateInstance(CLSID_RemoteDisplayActiveX, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               control.OutVoid()),
            S_OK);

  const IID* interfaces[] = {
      &IID_IDispatch, &IID_IRemoteDisplayActiveX, &IID_IOleObject, &IID_IOleInPlaceObject,
      &IID_IOleInPlaceObjectWindowless, &IID_IOleInPlaceActiveObject, &IID_IOleWindow, &IID_IOleControl,
      &IID_IViewObject, &IID_IViewObject2, &IID_IViewObjectEx, &IID_IPersist, &IID_IPersistStreamInit,
      &IID_IPersistStorage, &IID_IQuickActivate, &IID_IConnectionPointContainer, &IID_IProvideClassInfo,
      &IID_IProvideClassInfo2, &IID_IObjectSafety, &IID_ISupportErrorInfo, &IID_ISpecifyPropertyPages,
      &IID_IDataObject};
  for (const IID* iid : interfaces) {
    Held<IUnknown> found;
    ASSERT_EQ(control->QueryInterface(*iid, found.OutVoid()), S_OK);
    // Every interface answers for the same object.
    Held<IUnknown> identity;
    ASSERT_EQ(found->QueryInterface(IID_IUnknown, identity.OutVoid()), S_OK);
    EXPECT_EQ(identity.get(), control.get());
  }
  Held<IUnknown> absent;
  EXPECT_EQ(control->QueryInterface(IID_IPersistPropertyBag, absent.OutVoid()), E_NOINTERFACE);
}

TEST_F(Container, AnswersWithTheFixedPropertiesOfTheControl) {
  Held<IOleObject> object;
  ASSERT_EQ(::CoCreateInstance(CLSID_RemoteDisplayActiveX, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                               object.OutVoid()),
            S_OK);
  DWORD misc = 0;
  ASSERT_EQ(object->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
  EXPECT_EQ(misc, 131473u);
  SIZEL extent{};
  ASSERT_EQ(object->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
  // OLE extents are in hundredths of a millimetre, so 5080 is 50.8 mm, or two inches, in both
  // directions.
  EXPECT_EQ(extent.cx, 5080);
  EXPECT_EQ(extent.cy, 5080);

  Held<IObjectSafety> safety;
  ASSERT_EQ(object->QueryInterface(IID_IObjectSafety, safety.OutVoid()), S_OK);
  DWORD supported = 0;
  DWORD enabled = 0;
  ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
  EXPECT_EQ(supported, DWORD{INTERFACESAFE_FOR_UNTRUSTED_CALLER});
  // The first argument pair is a mask and the values for it. Setting the supported option
  // succeeds; asking for the other one fails and must leave the first enabled, which the next
  // query confirms.
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                              INTERFACESAFE_FOR_UNTRUSTED_CALLER),
            S_OK);
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_DATA,
                                              INTERFACESAFE_FOR_UNTRUSTED_DATA),
            E_FAIL);
  ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
  EXPECT_EQ(enabled, DWORD{INTERFACESAFE_FOR_UNTRUSTED_CALLER});

  Held<IProvideClassInfo2> classInfo;
  ASSERT_EQ(object->QueryInterface(IID_IProvideClassInfo2, classInfo.OutVoid()), S_OK);
  GUID source{};
  ASSERT_EQ(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
  EXPECT_TRUE(IsEqualIID(source, DIID__IRemoteDisplayActiveXEvents));
  Held<ITypeInfo> coclass;
  ASSERT_EQ(classInfo->GetClassInfo(coclass.Out()), S_OK);
  // The type info allocates this structure and has to free it through ReleaseTypeAttr, so that
  // call comes while the holder still keeps the type info alive.
  TYPEATTR* attributes = nullptr;
  ASSERT_EQ(coclass->GetTypeAttr(&attributes), S_OK);
  EXPECT_TRUE(IsEqualCLSID(attributes->guid, CLSID_RemoteDisplayActiveX));
  coclass->ReleaseTypeAttr(attributes);

  // One connection point, for the events, which takes a sink and gives it back.
  Held<IConnectionPointContainer> points;
  ASSERT_EQ(object->QueryInterface(IID_IConnectionPointContainer, points.OutVoid()), S_OK);
  Held<IConnectionPoint> point;
  ASSERT_EQ(points->FindConnectionPoint(DIID__IRemoteDisplayActiveXEvents, point.Out()), S_OK);
  // The temporary holder lives until the call has returned, which is long enough for an output
  // pointer that is expected to stay empty.
  EXPECT_EQ(points->FindConnectionPoint(IID_IPropertyNotifySink, Held<IConnectionPoint>().Out()),
            CONNECT_E_NOCONNECTION);
  Held<IEnumConnectionPoints> enumerator;
  ASSERT_EQ(points->EnumConnectionPoints(enumerator.Out()), S_OK);
  // Asking for two entries and getting S_FALSE with one fetched proves that the container lists a
  // single point. The enumerator hands out a counted reference, which is released by hand below.
  IConnectionPoint* listed[2] = {};
  ULONG fetched = 0;
  EXPECT_EQ(enumerator->Next(2, listed, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(listed[0], point.get());
  listed[0]->Release();
  // The control's own dispatch pointer is used as the sink, so no separate sink class is needed.
  // Unadvise gives up the connection, and the same cookie must be refused the second time.
  Held<IDispatch> sink;
  ASSERT_EQ(object->QueryInterface(IID_IDispatch, sink.OutVoid()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(sink.get(), &cookie), S_OK);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);

  Held<ISpecifyPropertyPages> pages;
  ASSERT_EQ(object->QueryInterface(IID_ISpecifyPropertyPages, pages.OutVoid()), S_OK);
  CAUUID list{};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  EXPECT_EQ(list.cElems, 0u);

  Held<ISupportErrorInfo> errors;
  ASSERT_EQ(object->QueryInterface(IID_ISupportErrorInfo, errors.OutVoid()), S_OK);
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IRemoteDisplayActiveX), S_OK);
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IOleObject), S_FALSE);

  Held<IDataObject> data;
  ASSERT_EQ(object->QueryInterface(IID_IDataObject, data.OutVoid()), S_OK);
  FORMATETC format{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  EXPECT_NE(data->QueryGetData(&format), S_OK);

  // Drawing succeeds and leaves the surface as it was.
  Held<IViewObjectEx> view;
  ASSERT_EQ(object->QueryInterface(IID_IViewObjectEx, view.OutVoid()), S_OK);
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  HBITMAP bitmap = ::CreateCompatibleBitmap(screen, 8, 8);
  // A new memory DC starts with a tiny default bitmap, so the test selects its own before drawing.
  // The old one is selected back before the clean-up because a bitmap can't be deleted while a DC
  // has it selected.
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::SetPixel(memory, 3, 3, RGB(1, 2, 3));
  RECTL bounds{0, 0, 8, 8};
  EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, memory, &bounds, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(::GetPixel(memory, 3, 3), RGB(1, 2, 3));
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
}

TEST_F(Container, GetIDsOfNamesGivesTheMethodsTheirDispatchIds) {
  Held<IDispatch> dispatch;
  ASSERT_EQ(::CoCreateInstance(CLSID_RemoteDisplayActiveX, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               dispatch.OutVoid()),
            S_OK);
  // Start_Zy and start_zy must give the same id, as names are looked up without regard to case.
  const struct {
    const wchar_t* name;
    DISPID id;
  } cases[] = {{L"Start", 1}, {L"Start_Zy", 2}, {L"start_zy", 2}};
  for (const auto& c : cases) {
    LPOLESTR names[1] = {const_cast<LPOLESTR>(c.name)};
    DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, c.id);
  }
  LPOLESTR unknown[1] = {const_cast<LPOLESTR>(L"Stop")};
  DISPID id = 0;
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, unknown, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
  UINT count = 0;
  ASSERT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
}

// Calls Start (zy false) or Start_Zy through IDispatch::Invoke, as a script does: the
// arguments go in reverse order and as the script's own types.
HRESULT InvokeStart(IDispatch* dispatch, bool zy, const wchar_t* address, int type, int webUserId) {
  // Start uses three of the four slots and Start_Zy all four. For Start_Zy the array holds 1,
  // webUserId, type, address, because a dispatch call stores the last argument first.
  VARIANT arguments[4];
  for (VARIANT& argument : arguments) ::VariantInit(&argument);
  UINT count = 0;
  if (zy) {
    arguments[count].vt = VT_I4;
    arguments[count++].lVal = 1;
  }
  arguments[count].vt = VT_I4;
  arguments[count++].lVal = webUserId;
  arguments[count].vt = VT_I4;
  arguments[count++].lVal = type;
  arguments[count].vt = VT_BSTR;
  arguments[count++].bstrVal = ::SysAllocString(address);
  DISPPARAMS parameters{arguments, nullptr, count, 0};
  VARIANT result;
  ::VariantInit(&result);
  EXCEPINFO exception{};
  UINT argumentError = 0;
  // The numbers 1 and 2 are the dispatch ids that the GetIDsOfNames test expects for Start and
  // Start_Zy.
  const HRESULT status = dispatch->Invoke(zy ? 2 : 1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters,
                                          &result, &exception, &argumentError);
  // Clearing the variants also frees the address string allocated above, so the caller has nothing
  // to release, whether or not the call succeeded.
  for (UINT i = 0; i < count; ++i) ::VariantClear(&arguments[i]);
  ::VariantClear(&result);
  return status;
}

TEST_F(Container, ActivatesInPlaceAndSizesTheDialogForEachRecorderType) {
  Held<IOleObject> object;
  ASSERT_EQ(::CoCreateInstance(CLSID_RemoteDisplayActiveX, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                               object.OutVoid()),
            S_OK);
  // Declared after the object's holder and therefore destroyed before it, so the control outlives
  // the site that embeds it.
  vistorel_host::ControlSite site(frame_.get());
  const RECT place{0, 0, 1100, 900};
  ASSERT_EQ(site.Embed(object.get(), place), S_OK);
  EXPECT_TRUE(site.inPlaceActive());
  HWND controlWindow = site.ControlWindow();
  ASSERT_NE(controlWindow, nullptr);
  EXPECT_EQ(::GetParent(controlWindow), frame_.get());
  const LONG style = ::GetWindowLongW(controlWindow, GWL_STYLE);
  // The mask keeps the four required bits, so further styles on the window don't fail the check.
  EXPECT_EQ(style & (WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN),
            WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  EXPECT_EQ(WindowSize(controlWindow).cx, 1100);
  HWND dialog = ::GetWindow(controlWindow, GW_CHILD);
  ASSERT_NE(dialog, nullptr);
  // The dialog's client area starts at the control's top-left corner (its frame, as a
  // dialog template's frame does, lies around that).
  POINT dialogOrigin{0, 0};
  ::ClientToScreen(dialog, &dialogOrigin);
  POINT controlOrigin{0, 0};
  ::ClientToScreen(controlWindow, &controlOrigin);
  EXPECT_EQ(dialogOrigin.x, controlOrigin.x);
  EXPECT_EQ(dialogOrigin.y, controlOrigin.y);

  Held<IRemoteDisplayActiveX> control;
  ASSERT_EQ(object->QueryInterface(IID_IRemoteDisplayActiveX, control.OutVoid()), S_OK);
  Held<IDispatch> dispatch;
  ASSERT_EQ(object->QueryInterface(IID_IDispatch, dispatch.OutVoid()), S_OK);

  // The caller owns this string; it serves both direct calls below and is freed after the second.
  BSTR address = ::SysAllocString(L"127.0.0.1:9");
  ASSERT_EQ(control->Start(address, 0, 5), S_OK);
  // The types are ordered so that consecutive starts change the size: 325 by 350, then 1029 by
  // 878, then 325 by 350 again, then 805 by 710. A start that left the dialog alone would show.
  EXPECT_EQ(WindowSize(dialog).cx, 325);
  EXPECT_EQ(WindowSize(dialog).cy, 350);
  ASSERT_EQ(control->Start_Zy(address, 1, 5, 0), S_OK);
  EXPECT_EQ(WindowSize(dialog).cx, 1029);
  EXPECT_EQ(WindowSize(dialog).cy, 878);
  ::SysFreeString(address);
  // Through the type library's dispatch, as a script calls it; Securebit changes nothing.
  ASSERT_EQ(InvokeStart(dispatch.get(), true, L"127.0.0.1:9", 7, 5), S_OK);
  EXPECT_EQ(WindowSize(dialog).cx, 325);
  EXPECT_EQ(WindowSize(dialog).cy, 350);
  // Type 1 gives 805 by 710 through Start but 1029 by 878 through Start_Zy, so the size depends on
  // the method as well as on the type.
  ASSERT_EQ(InvokeStart(dispatch.get(), false, L"recorder", 1, 5), S_OK);
  EXPECT_EQ(WindowSize(dialog).cx, 805);
  EXPECT_EQ(WindowSize(dialog).cy, 710);
  // A null address is an empty one.
  EXPECT_EQ(control->Start(nullptr, 0, 0), S_OK);

  // The handles fetched earlier are kept past this call to show that closing the site destroys
  // both the control's window and its dialog.
  site.Close();
  EXPECT_FALSE(site.inPlaceActive());
  EXPECT_FALSE(::IsWindow(controlWindow));
  EXPECT_FALSE(::IsWindow(dialog));
}

TEST_F(Container, AStartBeforeActivationSizesTheDialogWhenItIsMade) {
  Held<IOleObject> object;
  ASSERT_EQ(::CoCreateInstance(CLSID_RemoteDisplayActiveX, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                               object.OutVoid()),
            S_OK);
  Held<IRemoteDisplayActiveX> control;
  ASSERT_EQ(object->QueryInterface(IID_IRemoteDisplayActiveX, control.OutVoid()), S_OK);
  BSTR address = ::SysAllocString(L"127.0.0.1");
  // No window exists yet, so the control has to remember the request. The string is freed right
  // after the call, before the dialog is made.
  ASSERT_EQ(control->Start_Zy(address, 1, 0, 1), S_OK);
  ::SysFreeString(address);

  vistorel_host::ControlSite site(frame_.get());
  ASSERT_EQ(site.Embed(object.get(), RECT{0, 0, 1100, 900}), S_OK);
  HWND dialog = ::GetWindow(site.ControlWindow(), GW_CHILD);
  ASSERT_NE(dialog, nullptr);
  // The same size as for a type 1 Start_Zy on an active control, although the last argument is 1
  // here and 0 there.
  EXPECT_EQ(WindowSize(dialog).cx, 1029);
  EXPECT_EQ(WindowSize(dialog).cy, 878);
  site.Close();
}

TEST_F(Container, PersistsTheExtentThroughAStreamAndAStorage) {
  Held<IOleObject> first;
  ASSERT_EQ(::CoCreateInstance(CLSID_RemoteDisplayActiveX, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                               first.OutVoid()),
            S_OK);
  // The two values differ from each other and from the default of 5080, so neither swapped fields
  // nor a load that did nothing could pass.
  SIZEL extent{1234, 5678};
  ASSERT_EQ(first->SetExtent(DVASPECT_CONTENT, &extent), S_OK);

  Held<IPersistStreamInit> streamed;
  ASSERT_EQ(first->QueryInterface(IID_IPersistStreamInit, streamed.OutVoid()), S_OK);
  EXPECT_EQ(streamed->IsDirty(), S_OK);
  Held<IStream> stream;
  ASSERT_EQ(::CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()), S_OK);
  // TRUE asks the control to clear its dirty mark, which the next check sees turn from S_OK to
  // S_FALSE.
  ASSERT_EQ(streamed->Save(stream.get(), TRUE), S_OK);
  EXPECT_EQ(streamed->IsDirty(), S_FALSE);

  Held<ILockBytes> bytes;
  // Keeps the compound file in memory, so the test leaves no file on disk. TRUE makes the byte
  // array free its memory with its last reference.
  ASSERT_EQ(::CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.Out()), S_OK);
  Held<IStorage> storage;
  ASSERT_EQ(::StgCreateDocfileOnILockBytes(bytes.get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                           storage.Out()),
            S_OK);
  Held<IPersistStorage> stored;
  ASSERT_EQ(first->QueryInterface(IID_IPersistStorage, stored.OutVoid()), S_OK);
  ASSERT_EQ(stored->Save(storage.get(), FALSE), S_OK);

  // The first pass loads from the stream and the second from the storage, with a new control for
  // each so that nothing carries over.
  for (int viaStorage = 0; viaStorage < 2; ++viaStorage) {
    Held<IOleObject> second;
    ASSERT_EQ(::CoCreateInstance(CLSID_RemoteDisplayActiveX, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                 second.OutVoid()),
              S_OK);
    if (viaStorage) {
      Held<IPersistStorage> loader;
      ASSERT_EQ(second->QueryInterface(IID_IPersistStorage, loader.OutVoid()), S_OK);
      ASSERT_EQ(loader->Load(storage.get()), S_OK);
    } else {
      LARGE_INTEGER start{};
      // Saving left the stream's position behind the written data, so it has to go back to the
      // start before the load.
      ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
      Held<IPersistStreamInit> loader;
      ASSERT_EQ(second->QueryInterface(IID_IPersistStreamInit, loader.OutVoid()), S_OK);
      ASSERT_EQ(loader->Load(stream.get()), S_OK);
    }
    SIZEL loaded{};
    ASSERT_EQ(second->GetExtent(DVASPECT_CONTENT, &loaded), S_OK);
    EXPECT_EQ(loaded.cx, 1234) << viaStorage;
    EXPECT_EQ(loaded.cy, 5678) << viaStorage;
  }
}

// An object that aggregates the control and counts the references it is given.
class Outer final : public IUnknown {
 public:
  // Answers IUnknown with itself, which makes it the identity of the whole aggregate, and passes
  // other requests to the inner object. While no inner object is set, those requests fail with
  // E_NOINTERFACE.
  STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown)) {
      *object = this;
      AddRef();
      return S_OK;
    }
    return inner_ ? inner_->QueryInterface(riid, object) : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++references_); }
  // Only counts and never deletes, because the test keeps this object on the stack. The count
  // starts at 1 for the test itself.
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--references_); }
  // The inner object's own unknown, whose reference count is separate from references_. The test
  // releases it by hand.
  IUnknown* inner_ = nullptr;
  long references_ = 1;
};

TEST_F(Container, CanBeAggregatedAndRefusesAnOuterObjectThatAsksForMoreThanIUnknown) {
  Outer outer;
  ASSERT_EQ(::CoCreateInstance(CLSID_RemoteDisplayActiveX, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer.inner_)),
            S_OK);
  // The inner unknown is the control's own; every other interface counts on the outer
  // object and answers IUnknown with it.
  IOleObject* object = nullptr;
  ASSERT_EQ(outer.inner_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)), S_OK);
  // The control's IOleObject reference is charged to the outer object, so the count goes from 1 to
  // 2.
  EXPECT_EQ(outer.references_, 2);
  IUnknown* identity = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, &outer);
  identity->Release();
  IDispatch* dispatch = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  // The identity reference has been given back, so the count is 1 for the test, 1 for IOleObject
  // and 1 for IDispatch. The two releases that follow bring it back to 1.
  EXPECT_EQ(outer.references_, 3);
  dispatch->Release();
  object->Release();
  EXPECT_EQ(outer.references_, 1);
  // A result of 0 shows that nothing else holds the inner object. The pointer is cleared next, so
  // that the outer object can't pass requests to it any more.
  EXPECT_EQ(outer.inner_->Release(), 0u);
  outer.inner_ = nullptr;

  IUnknown* refused = reinterpret_cast<IUnknown*>(1);
  // COM lets an aggregating caller ask for nothing but IUnknown at creation, since it needs the
  // inner object's own unknown to control its lifetime.
  EXPECT_EQ(::CoCreateInstance(CLSID_RemoteDisplayActiveX, &outer, CLSCTX_INPROC_SERVER, IID_IOleObject,
                               reinterpret_cast<void**>(&refused)),
            CLASS_E_NOAGGREGATION);
}

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();

// Uses no fixture: the module is loaded by path and its exports are called directly, so the test
// starts COM itself and does without the registration the other tests make.
TEST(ControlModule, CanUnloadOnlyWithoutObjectsOrLocks) {
  ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  HMODULE module = ::LoadLibraryW(ControlPath().c_str());
  ASSERT_NE(module, nullptr);
  auto getClassObject = reinterpret_cast<GetClassObjectFunction>(
      reinterpret_cast<void*>(::GetProcAddress(module, "DllGetClassObject")));
  auto canUnloadNow =
      reinterpret_cast<CanUnloadNowFunction>(reinterpret_cast<void*>(::GetProcAddress(module, "DllCanUnloadNow")));
  ASSERT_NE(getClassObject, nullptr);
  ASSERT_NE(canUnloadNow, nullptr);
  EXPECT_EQ(canUnloadNow(), S_OK);

  void* other = nullptr;
  // An interface identifier is passed where a class identifier belongs, as a class the module does
  // not offer. The output pointer must stay null.
  EXPECT_EQ(getClassObject(IID_IUnknown, IID_IClassFactory, &other), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(other, nullptr);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(getClassObject(CLSID_RemoteDisplayActiveX, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IClassFactory* again = nullptr;
  ASSERT_EQ(getClassObject(CLSID_RemoteDisplayActiveX, IID_IClassFactory, reinterpret_cast<void**>(&again)), S_OK);
  // Both requests return the same factory. The second reference is released at once, and the first
  // still keeps the module from unloading.
  EXPECT_EQ(again, factory);
  again->Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE);

  IUnknown* control = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&control)), S_OK);
  factory->Release();
  // The factory reference is gone by now, so it is the living control alone that holds the module.
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  control->Release();
  EXPECT_EQ(canUnloadNow(), S_OK);

  ASSERT_EQ(getClassObject(CLSID_RemoteDisplayActiveX, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  // The lock must outlast the factory pointer it was taken through: after the release the module
  // still refuses to unload, until a newly fetched factory takes the lock off.
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  ASSERT_EQ(getClassObject(CLSID_RemoteDisplayActiveX, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  // The function pointer leads into the module, so this last call has to come before the library
  // is freed.
  EXPECT_EQ(canUnloadNow(), S_OK);
  ::FreeLibrary(module);
  ::CoUninitialize();
}

}  // namespace
}  // namespace control_test
