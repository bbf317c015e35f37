// Ticks come from the performance counter: the system tick count moves in steps of a
// timer interrupt (15.6 ms on Windows, 16 ms under Wine), too coarse for the short waits
// the protocol code measures.

#include <windows.h>

#include <ctime>

#include "platform/time.h"

namespace platform {
namespace {

uint64_t CounterFrequency() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER value{};
    QueryPerformanceFrequency(&value);
    return static_cast<uint64_t>(value.QuadPart);
  }();
  return frequency;
}

}  // namespace

uint64_t TickCount64() {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  const uint64_t ticks = static_cast<uint64_t>(counter.QuadPart);
  const uint64_t frequency = CounterFrequency();
  // Split so that ticks * 1000 cannot overflow however long the machine has run.
  return ticks / frequency * 1000u + ticks % frequency * 1000u / frequency;
}

uint32_t TickCount() { return static_cast<uint32_t>(TickCount64()); }

void Sleep(uint32_t milliseconds) {
  // The system's sleep may end up to one timer interval early; sleep again for the rest.
  const uint64_t deadline = TickCount64() + milliseconds;
  ::Sleep(milliseconds);
  for (uint64_t now = TickCount64(); now < deadline; now = TickCount64()) {
    ::Sleep(static_cast<DWORD>(deadline - now));
  }
}

int64_t WallClockSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

LocalTime CurrentLocalTime() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                   now.wMilliseconds};
}

}  // namespace platform
