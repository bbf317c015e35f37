// Threads, clocks and the single-instance guard.

#include <gtest/gtest.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"

namespace {

using platform::Event;
using platform::ResetMode;
using platform::Thread;

TEST(Thread, RunsAndReportsItsExitCode) {
  auto started = Event::Create(ResetMode::kManual, false);
  auto thread = Thread::Create([&] {
    started->Set();
    return 42u;
  });
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(thread->Wait(5000), platform::kWaitObject0);
  uint32_t code = 0;
  ASSERT_TRUE(thread->ExitCode(&code));
  EXPECT_EQ(code, 42u);
  EXPECT_FALSE(thread->Resume());
}

TEST(Thread, SuspendedThreadWaitsForResume) {
  std::atomic<bool> ran{false};
  auto thread = Thread::Create([&] {
    ran = true;
    return 0u;
  }, Thread::Start::kSuspended);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(thread->Wait(50), platform::kWaitTimeout);
  EXPECT_FALSE(ran.load());
  uint32_t code = 0;
  EXPECT_FALSE(thread->ExitCode(&code));
  EXPECT_TRUE(thread->Resume());
  EXPECT_EQ(thread->Wait(5000), platform::kWaitObject0);
  EXPECT_TRUE(ran.load());
}

TEST(Thread, NeverResumedThreadNeverRuns) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  {
    auto thread = Thread::Create([ran] {
      *ran = true;
      return 0u;
    }, Thread::Start::kSuspended);
    ASSERT_NE(thread, nullptr);
  }
  // The handle is gone; give an abandoned thread a chance to misbehave.
  auto probe = Thread::Create([] { return 0u; });
  ASSERT_EQ(probe->Wait(5000), platform::kWaitObject0);
  EXPECT_FALSE(ran->load());
}

TEST(Thread, ClosingTheHandleLetsARunningThreadFinish) {
  auto release = Event::Create(ResetMode::kManual, false);
  auto finished = Event::Create(ResetMode::kManual, false);
  {
    auto thread = Thread::Create([release, finished] {
      release->Wait(platform::kInfinite);
      finished->Set();
      return 0u;
    });
    ASSERT_NE(thread, nullptr);
  }
  release->Set();
  EXPECT_EQ(finished->Wait(5000), platform::kWaitObject0);
}

TEST(Time, TickCountIsMonotonicAndSleepSleeps) {
  uint64_t before = platform::TickCount64();
  platform::Sleep(20);
  uint64_t after = platform::TickCount64();
  EXPECT_GE(after - before, 20u);
  EXPECT_GT(platform::WallClockSeconds(), 1700000000);
  platform::LocalTime now = platform::CurrentLocalTime();
  EXPECT_GE(now.year, 2024);
  EXPECT_LT(now.millisecond, 1000);
}

// The guard test starts a second copy of this binary as the holder; it is told so
// through this setting and reports on its standard output.
constexpr const char* kHolderSetting = "RL_TEST_GUARD_HOLDER";

// Guard names are machine-wide: parallel test processes must not meet.
std::string UniqueGuardName(const char* tag) {
  return std::string("test-") + tag + "-" + std::to_string(platform::CurrentProcessId()) + "-" +
         std::to_string(platform::TickCount64());
}

TEST(InstanceGuard, SecondCreatorLearnsItExists) {
  std::string name = UniqueGuardName("same");
  int error = -1;
  auto first = platform::InstanceGuard::Create(name, &error);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(error, 0);
  auto second = platform::InstanceGuard::Create(name, &error);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(error, platform::kErrorAlreadyExists);
  first.reset();
  auto third = platform::InstanceGuard::Create(name, &error);
  EXPECT_NE(third, nullptr);
}

// The holder process of the test below, a copy of this binary that main() sends here
// instead of to the tests: takes the guard, says so, and waits to be killed (bounded, so
// a lost parent does not leave it behind).
int RunHolder(const char* name) {
  int error = 0;
  auto guard = platform::InstanceGuard::Create(name, &error);
  std::printf("%s\n", guard != nullptr ? "held" : "refused");
  std::fflush(stdout);
  platform::Sleep(30000);
  return 0;
}

// Another process holds the guard; this one sees it taken, kills the holder without
// letting it clean up, and can then take the name itself.
TEST(InstanceGuard, IsFreedWhenTheHolderIsKilled) {
  std::string name = UniqueGuardName("killed");
  auto holder = platform::ChildProcess::Spawn(
      {platform::CurrentExecutablePath()},
      {{kHolderSetting, name}});
  ASSERT_NE(holder, nullptr);
  std::string line;
  bool held = false;
  while (holder->ReadLine(&line, 10000)) {
    if (line == "held" || line == "refused") {
      held = line == "held";
      break;
    }
  }
  ASSERT_TRUE(held);

  int error = 0;
  EXPECT_EQ(platform::InstanceGuard::Create(name, &error), nullptr);
  EXPECT_EQ(error, platform::kErrorAlreadyExists);

  holder->Kill();
  int status = 0;
  ASSERT_TRUE(holder->Wait(10000, &status));
  EXPECT_EQ(status, 128 + 9);
  auto guard = platform::InstanceGuard::Create(name, &error);
  EXPECT_NE(guard, nullptr);
}

// The child process tests start this binary again in one of these roles (main() sends
// it there instead of to the tests); the parent looks for the lines it expects.
constexpr const char* kChildRoleSetting = "RL_TEST_CHILD_ROLE";

bool ReadLineStartingWith(platform::ChildProcess& child, const std::string& prefix, std::string* line) {
  while (child.ReadLine(line, 10000)) {
    if (line->rfind(prefix, 0) == 0) return true;
  }
  return false;
}

std::unique_ptr<platform::ChildProcess> SpawnRole(const char* role, std::vector<std::string> arguments = {}) {
  std::vector<std::string> argv = {platform::CurrentExecutablePath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return platform::ChildProcess::Spawn(argv, {{kChildRoleSetting, role}});
}

// A child's role, from main() instead of the tests: "echo" answers one line of input and
// exits with 3; "argv" prints every argument between brackets, one to a line.
int RunChildRole(const std::string& role, int argc, char** argv) {
  if (role == "echo") {
    std::string input;
    std::getline(std::cin, input);
    std::printf("got %s\n", input.c_str());
    std::fflush(stdout);
    return 3;
  }
  for (int index = 1; index < argc; ++index) std::printf("arg[%s]\n", argv[index]);
  std::printf("end\n");
  std::fflush(stdout);
  return 0;
}

TEST(ChildProcess, ReportsExitStatusAndLines) {
  auto child = SpawnRole("echo");
  ASSERT_NE(child, nullptr);
  EXPECT_GT(child->id(), 0);
  ASSERT_TRUE(child->Write("ping\n"));
  std::string line;
  ASSERT_TRUE(ReadLineStartingWith(*child, "got ", &line));
  // A line ends before its newline, a carriage return included.
  EXPECT_EQ(line, "got ping");
  int status = 0;
  ASSERT_TRUE(child->Wait(10000, &status));
  EXPECT_EQ(status, 3);
  EXPECT_FALSE(child->ReadLine(&line, 1000));
}

// Arguments reach the child exactly as given, whatever quoting the system needs.
TEST(ChildProcess, ArgumentsArriveUnchanged) {
  const std::vector<std::string> arguments = {
      "plain", "two words", "", "quote\"inside", "trailing\\", "back\\slash \\\"quoted\\\"", "tab\tbetween"};
  auto child = SpawnRole("argv", arguments);
  ASSERT_NE(child, nullptr);
  std::vector<std::string> received;
  std::string line;
  while (child->ReadLine(&line, 10000) && line != "end") {
    if (line.rfind("arg[", 0) == 0 && line.back() == ']') received.push_back(line.substr(4, line.size() - 5));
  }
  EXPECT_EQ(line, "end");
  EXPECT_EQ(received, arguments);
  int status = -1;
  ASSERT_TRUE(child->Wait(10000, &status));
  EXPECT_EQ(status, 0);
}

TEST(Environment, ChangesReachGetenvAndChildren) {
  const std::string name = "RL_TEST_ENVIRONMENT_" + std::to_string(platform::CurrentProcessId());
  ASSERT_TRUE(platform::SetEnvironmentValue(name, "set value"));
  ASSERT_TRUE(platform::SetEnvironmentValue("RL_TEST_OVERRIDDEN", "from the parent"));
  ASSERT_NE(std::getenv(name.c_str()), nullptr);
  EXPECT_STREQ(std::getenv(name.c_str()), "set value");
  // The child inherits it and `extra` overrides a variable of the parent.
  auto child = platform::ChildProcess::Spawn(
      {platform::CurrentExecutablePath()},
      {{"RL_TEST_PRINT_VARIABLE", name}, {"RL_TEST_OVERRIDDEN", "from extra"}});
  ASSERT_NE(child, nullptr);
  std::string line;
  ASSERT_TRUE(ReadLineStartingWith(*child, "value=", &line));
  EXPECT_EQ(line, "value=set value overridden=from extra");
  int status = 0;
  ASSERT_TRUE(child->Wait(10000, &status));
  ASSERT_TRUE(platform::SetEnvironmentValue(name, nullptr));
  ASSERT_TRUE(platform::SetEnvironmentValue("RL_TEST_OVERRIDDEN", nullptr));
  EXPECT_EQ(std::getenv(name.c_str()), nullptr);
}

// The child of the environment test, from main(): prints the variable it was asked for.
int PrintVariable(const char* variable) {
  const char* value = std::getenv(variable);
  const char* overridden = std::getenv("RL_TEST_OVERRIDDEN");
  std::printf("value=%s overridden=%s\n", value != nullptr ? value : "(none)",
              overridden != nullptr ? overridden : "(none)");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* name = std::getenv(kHolderSetting)) return RunHolder(name);
  if (const char* role = std::getenv(kChildRoleSetting)) return RunChildRole(role, argc, argv);
  if (const char* variable = std::getenv("RL_TEST_PRINT_VARIABLE")) return PrintVariable(variable);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
