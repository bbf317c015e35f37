// The event and wait contract every backend must keep: the semantics of Win32 events
// and WaitForMultipleObjects.

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <vector>

#include "platform/errors.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"

namespace {

using platform::Event;
using platform::EventHandle;
using platform::kWaitFailed;
using platform::kWaitObject0;
using platform::kWaitTimeout;
using platform::ResetMode;

// Named objects are shared by every process of a Windows session: parallel test
// processes must not meet.
std::string ProcessName(const char* name) {
  // With process id 4711, "P2PEngine" becomes "P2PEngine-test-4711". The result is the same
  // throughout one process, so a test can open the same object twice by its name.
  return std::string(name) + "-test-" + std::to_string(platform::CurrentProcessId());
}

// One row of the table. The size of `modes` is the number of events; each index in `signalled`
// must be below it, and `stillSignalled` needs one entry per event because the test indexes it
// unchecked.
struct WaitCase {
  const char* name;
  std::vector<ResetMode> modes;
  std::vector<int> signalled;       // indexes set before the wait
  uint32_t expected;                // first wait's result
  std::vector<bool> stillSignalled; // state of each event after the first wait
};

// The case's name in test logs, instead of its bytes.
void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.name; }

class WaitForAnyTable : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitForAnyTable, LowestSignalledIndexWinsAndOnlyItIsConsumed) {
  const WaitCase& c = GetParam();
  std::vector<EventHandle> events;
  // `events` owns the objects and `raw` borrows them in the same order, so a position in `raw` is
  // the index the wait reports.
  std::vector<Event*> raw;
  for (ResetMode mode : c.modes) {
    events.push_back(Event::Create(mode, false));
    raw.push_back(events.back().get());
  }
  for (int index : c.signalled) events[static_cast<size_t>(index)]->Set();
  EXPECT_EQ(platform::WaitForAny(raw, 0), c.expected);
  for (size_t index = 0; index < events.size(); ++index) {
    // The probe itself consumes a signalled auto-reset event, so each event can be asked only
    // once.
    EXPECT_EQ(events[index]->Wait(0) == kWaitObject0, c.stillSignalled[index]) << "event " << index;
  }
}

constexpr ResetMode A = ResetMode::kAuto;
constexpr ResetMode M = ResetMode::kManual;

// In lowest_of_two_auto event 2 is set before event 1, yet the wait returns kWaitObject0 + 1: the
// index decides, not the order of setting. Event 2 then stays signalled for a later wait. The row
// names become test names, so they are limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitForAnyTable,
    ::testing::Values(
        WaitCase{"none_signalled_times_out", {A, A, M}, {}, kWaitTimeout, {false, false, false}},
        WaitCase{"lowest_of_two_auto", {A, A, A}, {2, 1}, kWaitObject0 + 1, {false, false, true}},
        WaitCase{"auto_consumed_once", {A}, {0}, kWaitObject0, {false}},
        WaitCase{"manual_stays_signalled", {M, A}, {0, 1}, kWaitObject0, {true, true}},
        WaitCase{"manual_above_auto", {A, M}, {1}, kWaitObject0 + 1, {false, true}},
        WaitCase{"set_twice_is_one_signal", {A, A}, {0, 0}, kWaitObject0, {false, false}}),
    [](const ::testing::TestParamInfo<WaitCase>& test) { return std::string(test.param.name); });

TEST(WaitForAny, SixtyFourEventsAreAllowedAndSixtyFiveFail) {
  std::vector<EventHandle> events;
  std::vector<Event*> raw;
  for (int index = 0; index < 65; ++index) {
    events.push_back(Event::Create(ResetMode::kAuto, false));
    raw.push_back(events.back().get());
  }
  events[63]->Set();
  EXPECT_EQ(platform::WaitForAny(std::span(raw).first(64), 0), kWaitObject0 + 63);
  // A refused count must give kWaitFailed, not a time-out, although none of the 65 events is
  // signalled any more.
  EXPECT_EQ(platform::WaitForAny(raw, 0), kWaitFailed);
  EXPECT_EQ(platform::WaitForAny(std::span<Event* const>(), 0), kWaitFailed);
  // With only 8 events passed the count is fine, so the null pointer alone must cause the failure.
  raw[3] = nullptr;
  EXPECT_EQ(platform::WaitForAny(std::span(raw).first(8), 0), kWaitFailed);
}

TEST(WaitForAny, WakesWhenAnotherThreadSetsAnEvent) {
  auto first = Event::Create(ResetMode::kAuto, false);
  auto second = Event::Create(ResetMode::kAuto, false);
  auto thread = platform::Thread::Create([&] {
    // Gives the main thread time to block first. If it is late the result is the same, because the
    // event stays set until a wait takes it.
    platform::Sleep(20);
    second->Set();
    return 0u;
  });
  Event* raw[] = {first.get(), second.get()};
  EXPECT_EQ(platform::WaitForAny(raw, 10000), kWaitObject0 + 1);
  EXPECT_EQ(thread->Wait(5000), kWaitObject0);
  // Consumed by the wait that returned it.
  EXPECT_EQ(second->Wait(0), kWaitTimeout);
}

TEST(WaitForAny, TimeOutIsHonoured) {
  auto event = Event::Create(ResetMode::kManual, false);
  // Read before the wait begins, so the measured span covers all of it. Only the lower bound is
  // checked: a loaded machine may wake late.
  uint64_t before = platform::TickCount64();
  EXPECT_EQ(event->Wait(60), kWaitTimeout);
  EXPECT_GE(platform::TickCount64() - before, 60u);
}

// One Set of an auto-reset event releases exactly one of several waiters.
TEST(Event, AutoResetReleasesOneWaiterPerSet) {
  auto event = Event::Create(ResetMode::kAuto, false);
  auto done = Event::Create(ResetMode::kAuto, false);
  std::atomic<int> released{0};
  std::vector<std::unique_ptr<platform::Thread>> threads;
  for (int index = 0; index < 3; ++index) {
    threads.push_back(platform::Thread::Create([&] {
      if (event->Wait(10000) == kWaitObject0) {
        // Counted before `done` is set, so the main thread finds the new count once its wait on
        // `done` returns.
        ++released;
        done->Set();
      }
      return 0u;
    }));
  }
  for (int round = 1; round <= 3; ++round) {
    // The next Set must come after `done`: two Sets with no wait between them merge into one
    // signal, and a waiter would be left to time out.
    event->Set();
    ASSERT_EQ(done->Wait(10000), kWaitObject0);
    EXPECT_EQ(released.load(), round);
  }
  for (auto& thread : threads) EXPECT_EQ(thread->Wait(10000), kWaitObject0);
}

TEST(Event, NamedEventsAreSharedWithinTheProcess) {
  const std::string name = ProcessName("Socket_Accept8955");
  // Starts as the opposite of what is expected, so the check fails if Create does not write it.
  bool existed = true;
  auto first = Event::Create(ResetMode::kAuto, false, name, &existed);
  EXPECT_FALSE(existed);
  // The name already exists, so the requested mode is ignored: the manual-reset request yields the
  // existing auto-reset event.
  auto second = Event::Create(ResetMode::kManual, true, name, &existed);
  EXPECT_TRUE(existed);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(second->mode(), ResetMode::kAuto);
  first->Set();
  EXPECT_EQ(second->Wait(0), kWaitObject0);
  // The name lasts as long as a handle to it. With both gone, the next Create makes a new event.
  first.reset();
  second.reset();
  auto third = Event::Create(ResetMode::kManual, false, name, &existed);
  EXPECT_FALSE(existed);
}

TEST(Mutex, IsRecursiveOwnedAndTimed) {
  const std::string name = ProcessName("P2PEngine");
  auto mutex = platform::Mutex::Create(false, name);
  bool existed = false;
  auto again = platform::Mutex::Create(false, name, &existed);
  EXPECT_TRUE(existed);
  EXPECT_EQ(mutex->Wait(0), kWaitObject0);
  EXPECT_EQ(again->Wait(0), kWaitObject0);  // recursive for the owner
  uint32_t otherResult = 0;
  bool otherRelease = true;
  // A thread that is not the owner can neither release the mutex nor acquire it within its time.
  auto other = platform::Thread::Create([&] {
    otherRelease = mutex->Release();
    otherResult = mutex->Wait(30);
    return 0u;
  });
  // Joining first is what makes the plain, non-atomic result variables fit to read here.
  ASSERT_EQ(other->Wait(10000), kWaitObject0);
  EXPECT_FALSE(otherRelease);
  EXPECT_EQ(otherResult, kWaitTimeout);
  EXPECT_TRUE(mutex->Release());
  EXPECT_TRUE(mutex->Release());
  // Two waits were matched by two releases, so the third has nothing to give back.
  EXPECT_FALSE(mutex->Release());
  auto taker = platform::Thread::Create([&] {
    otherResult = mutex->Wait(1000);
    mutex->Release();
    return 0u;
  });
  ASSERT_EQ(taker->Wait(10000), kWaitObject0);
  EXPECT_EQ(otherResult, kWaitObject0);
}

}  // namespace
