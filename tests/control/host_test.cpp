// vistorel-host, the Windows container tool, run as a user runs it: with the control
// registered, it sizes its window for the recorder type and the dialog follows Start.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "test_support.h"

namespace control_test {
namespace {

// Runs `command` and returns what it wrote to its standard output, or nothing when it
// did not end in time or failed.
std::string RunAndCapture(std::wstring command, DWORD* exitCode) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return {};
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  const BOOL started =
      ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  ::CloseHandle(writeEnd);
  std::string output;
  if (started) {
    // The pipe ends when the program does; its output is a few lines.
    char buffer[256];
    DWORD read = 0;
    while (::ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr) && read > 0) output.append(buffer, read);
    if (::WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) ::TerminateProcess(process.hProcess, 1);
    ::GetExitCodeProcess(process.hProcess, exitCode);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  ::CloseHandle(readEnd);
  return output;
}

std::wstring HostPath() {
  const std::wstring control = ControlPath();
  return control.substr(0, control.find_last_of(L"\\/") + 1) + L"vistorel-host.exe";
}

TEST(Host, SizesItsWindowForTheRecorderTypeAndTheDialogFollowsStart) {
  ControlRegistration registration;
  ASSERT_EQ(registration.Register(), 0);
  const struct {
    const wchar_t* arguments;
    const char* expected;
  } cases[] = {
      {L"--report --type 0 127.0.0.1:976", "control 325x350\r\ndialog 325x350"},
      {L"--report --zy --type 1 --user-id 4 --secure-bit 1 recorder:976:x", "control 1029x878\r\ndialog 1029x878"},
      {L"--report --zy --type 7 127.0.0.1", "control 325x350\r\ndialog 325x350"},
  };
  for (const auto& c : cases) {
    DWORD exitCode = 1;
    const std::string output = RunAndCapture(L"\"" + HostPath() + L"\" " + c.arguments, &exitCode);
    EXPECT_EQ(exitCode, 0u) << output;
    EXPECT_NE(output.find(c.expected), std::string::npos) << output;
  }
}

TEST(Host, RefusesABadCommandLineWithTheUsageStatus) {
  for (const wchar_t* arguments : {L"--report", L"--type x 127.0.0.1", L"--type 40000 127.0.0.1", L"--bogus 127.0.0.1",
                                   L"--click 1,2 127.0.0.1", L"--report --snapshot x.bmp 127.0.0.1"}) {
    DWORD exitCode = 0;
    const std::string output = RunAndCapture(L"\"" + HostPath() + L"\" " + arguments, &exitCode);
    EXPECT_EQ(exitCode, 64u) << output;
    EXPECT_NE(output.find("(see vistorel-host --help)"), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace control_test
