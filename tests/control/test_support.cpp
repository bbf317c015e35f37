/*
 * Finds the control beside the running program, runs regsvr32 on it as a child process and reads
 * the registry back. ControlRegistration joins these: its constructor notes which shared keys
 * exist, Register and Unregister run the tool, and its destructor undoes what was added. It must
 * therefore be constructed before anything is registered. Failures come back as return values, and
 * the tests do the asserting.
 */
#include "test_support.h"

#include <vector>

namespace control_test {

std::wstring ControlPath() {
  std::wstring path(MAX_PATH * 4, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // The returned length leaves out the terminator, so this cuts the buffer to the path itself.
  // C:\t\tests.exe then becomes C:\t\Vistorel.ocx.
  path.resize(length);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"Vistorel.ocx";
}

int RunRegsvr32(const std::wstring& arguments) {
  // Kept in a string of its own because CreateProcessW may write to the command line it is given.
  std::wstring command = L"regsvr32.exe " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return -1;
  // A generous bound for a loaded machine; regsvr32 normally ends within a second.
  const DWORD waited = ::WaitForSingleObject(process.hProcess, 120000);
  // Stays -1 after a timeout, because the exit code is fetched only from a process that has ended.
  DWORD code = static_cast<DWORD>(-1);
  if (waited == WAIT_OBJECT_0) ::GetExitCodeProcess(process.hProcess, &code);
  else ::TerminateProcess(process.hProcess, 1);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

std::optional<std::wstring> ReadText(HKEY root, const std::wstring& key, const wchar_t* name) {
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0;
  DWORD bytes = 0;
  LONG error = ::RegQueryValueExW(opened, name, nullptr, &type, nullptr, &bytes);
  std::optional<std::wstring> text;
  if (error == ERROR_SUCCESS && type == REG_SZ) {
    // The size is in bytes, and registry text may be stored without a terminator. The extra
    // element supplies one: 10 bytes give 5 + 1 characters.
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    error = ::RegQueryValueExW(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    if (error == ERROR_SUCCESS) text = std::wstring(buffer.data());
  }
  ::RegCloseKey(opened);
  return text;
}

// Any failure to open counts as absent, a refused access included.
bool KeyExists(HKEY root, const std::wstring& key) {
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  ::RegCloseKey(opened);
  return true;
}

}  // namespace control_test

namespace control_test {

const wchar_t kSafeForScripting[] = L"{7DD95801-9882-11CF-9FA9-00AA006C42C4}";
const wchar_t kSafeForInitializing[] = L"{7DD95802-9882-11CF-9FA9-00AA006C42C4}";
const wchar_t kSecondClass[] = L"{19F4A7C2-6E38-4D05-9B1A-E75C0D3F8B26}";

namespace {
const std::wstring kCategories = L"Component Categories\\";
}

ControlRegistration::ControlRegistration() : path_(ControlPath()) {
  madeScripting_ = !KeyExists(HKEY_CLASSES_ROOT, kCategories + kSafeForScripting);
  madeInitializing_ = !KeyExists(HKEY_CLASSES_ROOT, kCategories + kSafeForInitializing);
  secondClassExisted_ = KeyExists(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kSecondClass);
}

// Unregisters first, then deletes only those shared keys that the constructor did not find, so
// other programs' entries stay.
ControlRegistration::~ControlRegistration() {
  Unregister();
  if (madeScripting_) ::RegDeleteTreeW(HKEY_CLASSES_ROOT, (kCategories + kSafeForScripting).c_str());
  if (madeInitializing_) ::RegDeleteTreeW(HKEY_CLASSES_ROOT, (kCategories + kSafeForInitializing).c_str());
  if (!secondClassExisted_) ::RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + kSecondClass).c_str());
}

// /s suppresses regsvr32's message boxes, which would hold the test until the timeout; the quotes
// keep a path with spaces in one piece.
int ControlRegistration::Register() { return RunRegsvr32(L"/s \"" + path_ + L"\""); }
int ControlRegistration::Unregister() { return RunRegsvr32(L"/s /u \"" + path_ + L"\""); }

}  // namespace control_test
