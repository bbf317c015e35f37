/*
 * Derives tick counts from the monotonic clock, which setting the system time does not move, and
 * calendar time from the real-time clock.
 */
#include <ctime>

#include "platform/time.h"

namespace platform {

uint64_t TickCount64() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// Keeps the low 32 bits, so the count wraps to 0 after 4294967295 ms, about 49.7 days.
uint32_t TickCount() { return static_cast<uint32_t>(TickCount64()); }

void Sleep(uint32_t milliseconds) {
  // 1500 ms becomes 1 s and 500000000 ns; nanosleep rejects a nanosecond part of a full second.
  timespec remaining{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
  // Sleep the whole time even when a signal interrupts it.
  while (nanosleep(&remaining, &remaining) != 0) {
  }
}

int64_t WallClockSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

LocalTime CurrentLocalTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm parts{};
  localtime_r(&now.tv_sec, &parts);
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                   parts.tm_min, parts.tm_sec, static_cast<int>(now.tv_nsec / 1000000)};
}

}  // namespace platform
