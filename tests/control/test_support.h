#pragma once
// What the control's tests share: the control's file beside the test program, regsvr32,
// and registry reads.

#include <windows.h>

#include <optional>
#include <string>

namespace control_test {

// Vistorel.ocx, copied beside this program by the build.
std::wstring ControlPath();
// Runs regsvr32 with `arguments` and returns its exit code (-1 when it did not end in time).
int RunRegsvr32(const std::wstring& arguments);
// A text value, or nothing when the key or value is missing.
std::optional<std::wstring> ReadText(HKEY root, const std::wstring& key, const wchar_t* name = nullptr);
bool KeyExists(HKEY root, const std::wstring& key);

}  // namespace control_test

namespace control_test {

// Registers the control as a setup program does and takes away again, when it goes,
// what the registration left: the control's keys and the shared component categories
// that were not there before.
class ControlRegistration {
 public:
  ControlRegistration();
  ~ControlRegistration();
  ControlRegistration(const ControlRegistration&) = delete;
  ControlRegistration& operator=(const ControlRegistration&) = delete;

  // regsvr32's exit codes.
  int Register();
  int Unregister();
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
  bool madeScripting_ = false;
  bool madeInitializing_ = false;
  bool secondClassExisted_ = false;
};

extern const wchar_t kSafeForScripting[];
extern const wchar_t kSafeForInitializing[];
extern const wchar_t kSecondClass[];

}  // namespace control_test
