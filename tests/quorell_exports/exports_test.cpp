// The four exports on a machine of its own: uninitialising returns within the settle
// wait and the engine's stop bounds while the engine has not settled, leaves nothing
// listening, and the library can be initialised again. The first cycle waits at the
// product's own timings; the second, which shows the fresh start, at a twentieth of them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "netlab.h"
#include "platform/process.h"
#include "platform/time.h"

namespace {

// The longest an unsettled engine is waited for at the product's timings and in the
// scaled cycle, and what the last poll and stopping the engine may add on a loaded
// machine (the engine's own stop bounds are far larger).
constexpr unsigned long long kSettleWaitMs = 30000;
constexpr unsigned kAgainPercent = 5;
constexpr unsigned long long kAgainSettleWaitMs = kSettleWaitMs * kAgainPercent / 100;
constexpr unsigned long long kStopAllowanceMs = 10000;

TEST(QuorellExports, UninitialiseReturnsWithinItsBoundWhileTheEngineHasNotSettled) {
  std::string whyNot;
  auto network = netlab::Network::Create({.hosts = 1}, &whyNot);
  if (network == nullptr) GTEST_SKIP() << "no test network here: " << whyNot;
  auto child = network->Run(0, {RL_EXPORTS_CYCLE_PATH, std::to_string(kAgainPercent)});
  ASSERT_NE(child, nullptr);

  // Two uninitialisations of at most their settle waits, and the child's start.
  std::map<std::string, std::string> reports;
  const uint64_t deadline =
      platform::TickCount64() + kSettleWaitMs + kAgainSettleWaitMs + 2 * kStopAllowanceMs + 20000;
  std::string line;
  while (reports.count("done") == 0 && reports.count("hung") == 0 && platform::TickCount64() < deadline) {
    if (!child->ReadLine(&line, 500)) continue;
    if (line.rfind("@@ ", 0) != 0) continue;
    const std::string report = line.substr(3);
    const auto blank = report.find(' ');
    reports[report.substr(0, blank)] = blank == std::string::npos ? "" : report.substr(blank + 1);
  }
  if (reports.count("done") == 0) child->Kill();
  int status = -1;
  EXPECT_TRUE(child->Wait(10000, &status));
  ASSERT_EQ(reports.count("hung"), 0u) << "UnInitializePeerDLL did not return";
  ASSERT_EQ(reports.count("done"), 1u) << "the host program did not finish in time";
  EXPECT_EQ(status, 0);

  auto ms = [&](const char* key) { return std::strtoull(reports[key].c_str(), nullptr, 10); };
  EXPECT_LT(ms("idle"), 1000u) << "no engine ran, nothing to wait for";
  EXPECT_EQ(reports["listening-before"], "0");
  EXPECT_EQ(reports["listening"], "1") << "the first list started the engine";
  EXPECT_LT(ms("unsettled"), kSettleWaitMs + kStopAllowanceMs);
  EXPECT_EQ(reports["listening-after"], "0") << "the stopped engine left its listener open";
  EXPECT_EQ(reports["listening-again"], "1") << "a second InitializePeerDLL did not start a new engine";
  EXPECT_LT(ms("unsettled-again"), kAgainSettleWaitMs + kStopAllowanceMs);
  const std::string figures = "uninitialise: idle " + reports["idle"] + " ms, unsettled " + reports["unsettled"] +
                              " ms, again " + reports["unsettled-again"] + " ms";
  RecordProperty("figures", figures);
  std::printf("%s\n", figures.c_str());
}

}  // namespace
