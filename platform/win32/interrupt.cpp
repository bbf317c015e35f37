#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>

namespace platform {
namespace {

std::atomic<int> presses{0};
std::atomic<int> exitStatus{130};

// The console calls this on a thread of its own.
BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (presses.fetch_add(1) >= 1) ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(exitStatus.load()));
  return TRUE;
}

}  // namespace

void CatchInterrupts(int secondPressExitStatus) {
  exitStatus.store(secondPressExitStatus);
  ::SetConsoleCtrlHandler(&OnControl, TRUE);
}

bool InterruptRequested() { return presses.load() > 0; }

}  // namespace platform
