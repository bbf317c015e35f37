#pragma once
// Clocks and sleeping.

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, monotonic; wraps after 49.7 days like the
// 32-bit tick count the protocol code compares against.
uint32_t TickCount();

// The same clock without the wrap.
uint64_t TickCount64();

// Suspends the calling thread for at least the given number of milliseconds.
void Sleep(uint32_t milliseconds);

// Seconds since 1970-01-01 UTC.
int64_t WallClockSeconds();

// Broken-down local time, for trace and log stamps.
struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime CurrentLocalTime();

}  // namespace platform
