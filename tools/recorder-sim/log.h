#pragma once
// The simulator's event log: one line per event on standard output, flushed at once so
// that scripts can follow it.

#include <cstdio>
#include <mutex>
#include <set>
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

  // True the first time for `topic` only: an explanation is worth one line per run, the
  // event it explains one line each time.
  bool First(const std::string& topic) {
    std::lock_guard<std::mutex> lock(lock_);
    return said_.insert(topic).second;
  }

 private:
  std::mutex lock_;
  std::set<std::string> said_;
};

}  // namespace recorder_sim
