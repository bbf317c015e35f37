#pragma once
// Helpers of the binding tests: bounded waits on events and conditions, loopback
// endpoints made with the platform layer, and the lines that child processes inside
// a test network print for the test.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/errors.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/time.h"
#include "child_report.h"
#include "loopback_sockets.h"

namespace binding_test {

namespace net = platform::net;

using namespace test_support;

inline bool WaitUntil(const std::function<bool()>& condition, uint32_t timeoutMs = kPatienceMs) {
  const uint64_t deadline = platform::TickCount64() + timeoutMs;
  while (!condition()) {
    if (platform::TickCount64() > deadline) return false;
    platform::Sleep(5);
  }
  return true;
}

// Children report to the test in lines that start with this, apart from whatever else
// the test framework prints.
using test_support::kReportPrefix;
// The environment setting that tells a copy of the test binary which child it is.
inline constexpr const char* kRoleSetting = "RL_BINDING_ROLE";

// Reads the child's lines until a report that starts with `word`; `rest` gets what
// follows the word. False when none comes within the time-out.
inline bool ReadReport(platform::ChildProcess& child, const std::string& word, std::string* rest,
                       uint32_t timeoutMs = 15000) {
  const std::string prefix = std::string(kReportPrefix) + word;
  std::string line;
  const uint64_t deadline = platform::TickCount64() + timeoutMs;
  while (platform::TickCount64() < deadline) {
    if (!child.ReadLine(&line, 200)) {
      platform::Sleep(20);  // a child that ended answers at once
      continue;
    }
    if (line.rfind(prefix, 0) == 0) {
      *rest = line.size() > prefix.size() ? line.substr(prefix.size() + 1) : "";
      return true;
    }
  }
  return false;
}

}  // namespace binding_test
