// Registration of the control read back from the registry: regsvr32 as a setup program
// runs it, twice, then the removal. Every test takes away what it registered.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace control_test {
namespace {

// These identifiers are compared as text, so braces and capital letters must match what the
// registration writes.
const std::wstring kClass = L"{5A1C3E90-7B42-4D18-9F6E-2C8B0D4A6E15}";
const std::wstring kAppId = L"{C2D85F36-9A07-4B1E-83D4-6F0E2B9C5A71}";
const std::wstring kLibId = L"{A47E0B93-5D2C-4E81-B6F9-0C3D8E2A1957}";
const std::wstring kInterface = L"{8E3F6A20-0C5D-4B97-A2E4-71D9C3B6F058}";
// Needs kClass defined above it: objects of one source file are initialized in the order of their
// definitions.
const std::wstring kClassKey = L"CLSID\\" + kClass;

struct ExpectedValue {
  std::wstring key;
  // Null stands for the key's default value, as RegQueryValueExW takes it in ReadText.
  const wchar_t* name;
  std::wstring value;
};

// Every value the registration writes below HKEY_CLASSES_ROOT; "<path>" is the module.
std::vector<ExpectedValue> ExpectedValues(const std::wstring& path) {
  // The class's Version is 1.3 while the type library and the interface's reference to it say 1.2;
  // the two numbers are separate. The 103 after the module's path is the bitmap resource that the
  // resource tests load.
  return {
      {L"AppID\\" + kAppId, nullptr, L"Vistorel"},
      {L"AppID\\Vistorel.DLL", L"AppID", kAppId},
      {L"Vistorel.RemoteDisplayActive.1", nullptr, L"RemoteDisplayActiveX Class"},
      {L"Vistorel.RemoteDisplayActive.1\\CLSID", nullptr, kClass},
      {L"Vistorel.RemoteDisplayActiveX", nullptr, L"RemoteDisplayActiveX Class"},
      {L"Vistorel.RemoteDisplayActiveX\\CLSID", nullptr, kClass},
      {L"Vistorel.RemoteDisplayActiveX\\CurVer", nullptr, L"Vistorel.RemoteDisplayActive.1"},
      {kClassKey, nullptr, L"RemoteDisplayActiveX Class"},
      {kClassKey, L"AppID", kAppId},
      {kClassKey + L"\\ProgID", nullptr, L"Vistorel.RemoteDisplayActive.1"},
      {kClassKey + L"\\VersionIndependentProgID", nullptr, L"Vistorel.RemoteDisplayActiveX"},
      {kClassKey + L"\\InprocServer32", nullptr, path},
      {kClassKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {kClassKey + L"\\ToolboxBitmap32", nullptr, path + L", 103"},
      {kClassKey + L"\\MiscStatus", nullptr, L"0"},
      {kClassKey + L"\\MiscStatus\\1", nullptr, L"131473"},
      {kClassKey + L"\\TypeLib", nullptr, kLibId},
      {kClassKey + L"\\Version", nullptr, L"1.3"},
      {L"TypeLib\\" + kLibId + L"\\1.2", nullptr, L"Vistorel 1.2 Type Library"},
      {L"TypeLib\\" + kLibId + L"\\1.2\\0\\win32", nullptr, path},
      {L"Interface\\" + kInterface, nullptr, L"IRemoteDisplayActiveX"},
      {L"Interface\\" + kInterface + L"\\TypeLib", nullptr, kLibId},
      {L"Interface\\" + kInterface + L"\\TypeLib", L"Version", L"1.2"},
      {std::wstring(L"Component Categories\\") + kSafeForScripting, L"409", L"Controls safely scriptable!"},
      {std::wstring(L"Component Categories\\") + kSafeForInitializing, L"409",
       L"Controls safely initializable from persistent data!"},
  };
}

// Keys without values that the registration makes, and every key that it removes again.
std::vector<std::wstring> ExpectedKeys() {
  // ReadText gives nothing for a key without a default value, so these can only be checked for
  // being there.
  return {kClassKey + L"\\Programmable", kClassKey + L"\\Control",
          kClassKey + L"\\Implemented Categories\\" + kSafeForScripting,
          kClassKey + L"\\Implemented Categories\\" + kSafeForInitializing};
}
std::vector<std::wstring> RemovedKeys() {
  // Only the topmost keys are listed, since a registry key cannot outlive its parent. The
  // component categories are shared with other controls, so ControlRegistration's destructor deals
  // with them instead.
  return {L"AppID\\" + kAppId,
          L"AppID\\Vistorel.DLL",
          L"Vistorel.RemoteDisplayActive.1",
          L"Vistorel.RemoteDisplayActiveX",
          kClassKey,
          L"TypeLib\\" + kLibId,
          L"Interface\\" + kInterface};
}

// Makes missing parents too, and opens a key that exists already. It returns void because
// ASSERT_EQ needs that; a failure ends only this helper, and the calling test goes on.
void CreateKey(HKEY root, const std::wstring& key) {
  HKEY created = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &created, nullptr),
            ERROR_SUCCESS)
      << std::string(key.begin(), key.end());
  ::RegCloseKey(created);
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// gtest builds a new fixture for each test, so registration_ notes the state of the registry
// before the body runs, and its destructor unregisters even when an ASSERT ends the body early.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = registration_.path();
    // A fatal failure in SetUp keeps the body from running, so a missing control is reported as
    // such and not as a regsvr32 error.
    ASSERT_NE(::GetFileAttributesW(path_.c_str()), INVALID_FILE_ATTRIBUTES) << Narrow(path_);
    secondClassExisted_ = KeyExists(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kSecondClass);
  }

  int Register() { return registration_.Register(); }
  int Unregister() { return registration_.Unregister(); }

  ControlRegistration registration_;
  std::wstring path_;
  bool secondClassExisted_ = false;
};

TEST_F(Registration, RegisteringTwiceWritesEveryValueAndReplacesTheClassKeyWhole) {
  ASSERT_EQ(Register(), 0);
  // A key left below the class by an older registration must not survive the next one.
  CreateKey(HKEY_CLASSES_ROOT, kClassKey + L"\\Stale");
  ASSERT_EQ(Register(), 0);

  for (const ExpectedValue& expected : ExpectedValues(path_)) {
    // ReadText also gives nothing for a value that is not REG_SZ, so this checks the type as well.
    const auto value = ReadText(HKEY_CLASSES_ROOT, expected.key, expected.name);
    ASSERT_TRUE(value.has_value()) << Narrow(expected.key) << " " << (expected.name ? Narrow(expected.name) : "");
    EXPECT_EQ(Narrow(*value), Narrow(expected.value)) << Narrow(expected.key);
  }
  for (const std::wstring& key : ExpectedKeys()) EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, key)) << Narrow(key);
  // Rewriting the values alone would leave this key, so its absence shows that the class key was
  // deleted first.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey + L"\\Stale"));
}

TEST_F(Registration, UnregisteringRemovesItAllAndSucceedsWithoutTheSecondClass) {
  // The last check below expects this key to be absent, which would say nothing about Unregister
  // if another program had made it.
  ASSERT_FALSE(secondClassExisted_) << "the second class identifier is there before the test";
  ASSERT_EQ(Register(), 0);
  ASSERT_EQ(Unregister(), 0);
  for (const std::wstring& key : RemovedKeys()) EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, key)) << Narrow(key);
  // The parents belong to every program of the machine.
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"AppID"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kSecondClass));
}

TEST_F(Registration, UnregisteringTakesTheSecondClassCategoriesAndLeavesItsKey) {
  ASSERT_EQ(Register(), 0);
  const std::wstring categories = std::wstring(L"CLSID\\") + kSecondClass + L"\\Implemented Categories";
  CreateKey(HKEY_CLASSES_ROOT, categories + L"\\" + kSafeForScripting);
  // Plays the part of another program's own registration data, which must outlast the removal of
  // the categories.
  CreateKey(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kSecondClass + L"\\InprocServer32");
  ASSERT_EQ(Unregister(), 0);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, categories));
  // HKEY_CLASSES_ROOT merges the machine's classes with the user's, so the machine's branch is
  // also looked at directly.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\" + categories));
  // ControlRegistration's destructor deletes this class key afterwards, provided it was absent
  // when the fixture was built.
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kSecondClass + L"\\InprocServer32"));
}

}  // namespace
}  // namespace control_test
