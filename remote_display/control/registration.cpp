#include "remote_display/control/registration.h"

#include <comcat.h>
#include <ole2.h>
#include <olectl.h>

#include <string>

#include "remote_display/control/module.h"
#include "remote_display/control/vistorel_idl.h"

namespace remote_display::control {

namespace {

#define VISTOREL_APPID L"{C2D85F36-9A07-4B1E-83D4-6F0E2B9C5A71}"
#define VISTOREL_CLSID L"{5A1C3E90-7B42-4D18-9F6E-2C8B0D4A6E15}"
#define VISTOREL_LIBID L"{A47E0B93-5D2C-4E81-B6F9-0C3D8E2A1957}"
#define VISTOREL_SECOND_CLSID L"{19F4A7C2-6E38-4D05-9B1A-E75C0D3F8B26}"
#define VISTOREL_CLASS_KEY L"CLSID\\" VISTOREL_CLSID

// What a value holds: a fixed text, the module's path, or the path with the toolbox
// bitmap's resource number. A row without a value only makes its key.
enum class ValueKind { kNone, kText, kModulePath, kToolboxBitmap };

struct RegistryRow {
  const wchar_t* key;   // below HKEY_CLASSES_ROOT
  const wchar_t* name;  // null: the key's default value
  ValueKind kind;
  const wchar_t* text;
};

// The application identifier: its key, and the module's name pointing to it.
constexpr RegistryRow kAppIdRows[] = {
    {L"AppID\\" VISTOREL_APPID, nullptr, ValueKind::kText, L"Vistorel"},
    {L"AppID\\Vistorel.DLL", L"AppID", ValueKind::kText, VISTOREL_APPID},
};
constexpr const wchar_t* kAppIdKeys[] = {L"AppID\\" VISTOREL_APPID, L"AppID\\Vistorel.DLL"};

// The class and its program identifiers, in the order they are written.
constexpr RegistryRow kClassRows[] = {
    {L"Vistorel.RemoteDisplayActive.1", nullptr, ValueKind::kText, L"RemoteDisplayActiveX Class"},
    {L"Vistorel.RemoteDisplayActive.1\\CLSID", nullptr, ValueKind::kText, VISTOREL_CLSID},
    {L"Vistorel.RemoteDisplayActiveX", nullptr, ValueKind::kText, L"RemoteDisplayActiveX Class"},
    {L"Vistorel.RemoteDisplayActiveX\\CLSID", nullptr, ValueKind::kText, VISTOREL_CLSID},
    {L"Vistorel.RemoteDisplayActiveX\\CurVer", nullptr, ValueKind::kText, L"Vistorel.RemoteDisplayActive.1"},
    {VISTOREL_CLASS_KEY, nullptr, ValueKind::kText, L"RemoteDisplayActiveX Class"},
    {VISTOREL_CLASS_KEY L"\\ProgID", nullptr, ValueKind::kText, L"Vistorel.RemoteDisplayActive.1"},
    {VISTOREL_CLASS_KEY L"\\VersionIndependentProgID", nullptr, ValueKind::kText, L"Vistorel.RemoteDisplayActiveX"},
    {VISTOREL_CLASS_KEY L"\\Programmable", nullptr, ValueKind::kNone, nullptr},
    {VISTOREL_CLASS_KEY L"\\InprocServer32", nullptr, ValueKind::kModulePath, nullptr},
    {VISTOREL_CLASS_KEY L"\\InprocServer32", L"ThreadingModel", ValueKind::kText, L"Apartment"},
    {VISTOREL_CLASS_KEY, L"AppID", ValueKind::kText, VISTOREL_APPID},
    {VISTOREL_CLASS_KEY L"\\Control", nullptr, ValueKind::kNone, nullptr},
    {VISTOREL_CLASS_KEY L"\\ToolboxBitmap32", nullptr, ValueKind::kToolboxBitmap, nullptr},
    {VISTOREL_CLASS_KEY L"\\MiscStatus", nullptr, ValueKind::kText, L"0"},
    {VISTOREL_CLASS_KEY L"\\MiscStatus\\1", nullptr, ValueKind::kText, L"131473"},
    {VISTOREL_CLASS_KEY L"\\TypeLib", nullptr, ValueKind::kText, VISTOREL_LIBID},
    {VISTOREL_CLASS_KEY L"\\Version", nullptr, ValueKind::kText, L"1.3"},
};
// What the class script removes again; the parents AppID and CLSID always stay.
constexpr const wchar_t* kClassKeys[] = {L"Vistorel.RemoteDisplayActive.1", L"Vistorel.RemoteDisplayActiveX",
                                         VISTOREL_CLASS_KEY};

// Component categories of the class.
const CATID kSafeForInitializing = {0x7DD95802, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};
const CATID kSafeForScripting = {0x7DD95801, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};
constexpr LCID kCategoryLocale = 0x409;

HRESULT WriteRow(const RegistryRow& row, const std::wstring& modulePath) {
  HKEY key = nullptr;
  LONG error = ::RegCreateKeyExW(HKEY_CLASSES_ROOT, row.key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                 nullptr, &key, nullptr);
  if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
  std::wstring value;
  switch (row.kind) {
    case ValueKind::kNone: break;
    case ValueKind::kText: value = row.text; break;
    case ValueKind::kModulePath: value = modulePath; break;
    case ValueKind::kToolboxBitmap: value = modulePath + L", 103"; break;
  }
  if (row.kind != ValueKind::kNone) {
    error = ::RegSetValueExW(key, row.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  ::RegCloseKey(key);
  return HRESULT_FROM_WIN32(error);
}

template <size_t N>
HRESULT WriteRows(const RegistryRow (&rows)[N], const std::wstring& modulePath) {
  for (const RegistryRow& row : rows) {
    const HRESULT result = WriteRow(row, modulePath);
    if (FAILED(result)) return result;
  }
  return S_OK;
}

// Removes keys with everything below them; a key that is not there is no failure.
template <size_t N>
void RemoveKeys(const wchar_t* const (&keys)[N]) {
  for (const wchar_t* key : keys) ::RegDeleteTreeW(HKEY_CLASSES_ROOT, key);
}

HRESULT RunScripts(const std::wstring& modulePath) {
  HRESULT result = WriteRows(kAppIdRows, modulePath);
  if (FAILED(result)) return result;
  // The class key is replaced whole, so that registering again leaves nothing stale.
  ::RegDeleteTreeW(HKEY_CLASSES_ROOT, VISTOREL_CLASS_KEY);
  return WriteRows(kClassRows, modulePath);
}

// The component category manager, with COM started for the call when the caller
// (regsvr32, a setup program) has not.
class CategoryManager {
 public:
  CategoryManager() {
    const HRESULT started = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    startedCom_ = SUCCEEDED(started);
    result_ = ::CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                                 reinterpret_cast<void**>(&manager_));
  }
  ~CategoryManager() {
    if (manager_) manager_->Release();
    if (startedCom_) ::CoUninitialize();
  }
  CategoryManager(const CategoryManager&) = delete;
  CategoryManager& operator=(const CategoryManager&) = delete;

  HRESULT Implement(const CATID& category, const wchar_t* description) {
    if (manager_ == nullptr) return result_;
    CATEGORYINFO info{};
    info.catid = category;
    info.lcid = kCategoryLocale;
    ::lstrcpynW(info.szDescription, description, static_cast<int>(sizeof info.szDescription / sizeof(wchar_t)));
    HRESULT result = manager_->RegisterCategories(1, &info);
    if (FAILED(result)) return result;
    CATID categories[1] = {category};
    return manager_->RegisterClassImplCategories(CLSID_RemoteDisplayActiveX, 1, categories);
  }

  HRESULT Remove(const CATID& category) {
    if (manager_ == nullptr) return result_;
    CATID categories[1] = {category};
    return manager_->UnRegisterClassImplCategories(CLSID_RemoteDisplayActiveX, 1, categories);
  }

 private:
  bool startedCom_ = false;
  HRESULT result_ = E_FAIL;
  ICatRegister* manager_ = nullptr;
};

// Another build of the control registered a second class under this identifier; its
// categories are cleaned up, whether or not it was ever there.
void RemoveSecondClassCategories() {
  const struct {
    HKEY root;
    const wchar_t* key;
  } keys[] = {
      {HKEY_CLASSES_ROOT, L"CLSID\\" VISTOREL_SECOND_CLSID},
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID\\" VISTOREL_SECOND_CLSID},
  };
  for (const auto& place : keys) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(place.root, place.key, 0, KEY_READ | KEY_WRITE | DELETE, &key) != ERROR_SUCCESS) continue;
    ::RegDeleteTreeW(key, L"Implemented Categories");
    ::RegCloseKey(key);
  }
}

}  // namespace

HRESULT RegisterServer() {
  const std::wstring modulePath = ModulePath();
  ITypeLib* library = nullptr;
  if (FAILED(::LoadTypeLibEx(modulePath.c_str(), REGKIND_NONE, &library))) return SELFREG_E_TYPELIB;
  const HRESULT registered = ::RegisterTypeLib(library, const_cast<LPOLESTR>(modulePath.c_str()), nullptr);
  library->Release();
  if (FAILED(registered)) return SELFREG_E_TYPELIB;

  // The registry texts are the same in every locale; the thread's own locale is put back.
  const LCID threadLocale = ::GetThreadLocale();
  ::SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
  HRESULT result = RunScripts(modulePath);
  ::SetThreadLocale(threadLocale);
  if (FAILED(result)) return result;

  CategoryManager categories;
  result = categories.Implement(kSafeForInitializing, L"Controls safely initializable from persistent data!");
  if (FAILED(result)) return result;
  result = categories.Implement(kSafeForScripting, L"Controls safely scriptable!");
  return FAILED(result) ? result : S_OK;
}

HRESULT UnregisterServer() {
  if (FAILED(::UnRegisterTypeLib(LIBID_VistorelLib, 1, 2, LOCALE_NEUTRAL, SYS_WIN32))) return SELFREG_E_TYPELIB;

  HRESULT result = S_OK;
  {
    CategoryManager categories;
    result = categories.Remove(kSafeForInitializing);
    const HRESULT scripting = categories.Remove(kSafeForScripting);
    if (SUCCEEDED(result)) result = scripting;
  }
  if (FAILED(result)) return result;

  RemoveSecondClassCategories();
  // Gives a container that is just letting go of the class a moment before its keys go.
  ::Sleep(200);
  RemoveKeys(kClassKeys);
  RemoveKeys(kAppIdKeys);
  return S_OK;
}

}  // namespace remote_display::control
