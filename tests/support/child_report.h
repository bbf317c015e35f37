#pragma once
// Child processes of the namespace tests report to their test in lines of their own on
// standard output, told apart from anything else the child prints by a prefix.

#include <cstdarg>
#include <cstdio>

namespace test_support {

inline constexpr const char* kReportPrefix = "@@ ";

// One report line, flushed at once: the test reads it while the child runs on.
inline void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void Report(const char* format, ...) {
  std::fputs(kReportPrefix, stdout);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stdout, format, arguments);
  va_end(arguments);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace test_support
