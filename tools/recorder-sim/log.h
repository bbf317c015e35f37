#pragma once
// The simulator's event log: one line per event on standard output, flushed at once so
// that scripts can follow it.

#include <cstdio>
#include <mutex>
#include <string>

namespace recorder_sim {

class Log {
 public:
  void Line(const std::string& text) {
    std::lock_guard<std::mutex> lock(lock_);
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex lock_;
};

}  // namespace recorder_sim
