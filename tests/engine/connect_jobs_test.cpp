// The queue of work that may wait for a connection: bounded, and at most one answer per
// sender address within the interval, however many broadcasts arrive.

#include <gtest/gtest.h>

#include <cstdint>

#include "peer_engine/connect_jobs.h"
#include "test_records.h"

namespace peer_engine {
namespace {

using test::AddressOf;

constexpr uint32_t kCapacity = 4;
constexpr uint32_t kIntervalMs = 1000;

TEST(ConnectJobs, AnswersAreLimitedPerSender) {
  struct Step {
    const char* what;
    uint32_t host;
    uint64_t at;
    bool take;      // take the oldest job before offering
    bool finish;    // and finish it
    bool accepted;  // the offer's fate
  };
  const Step steps[] = {
      {"a first answer", 1, 0, false, false, true},
      {"the same sender again while its answer waits", 1, 10, false, false, false},
      {"another sender", 2, 20, false, false, true},
      {"the first sender while its answer runs", 1, 1500, true, false, false},
      {"the first sender once it ran, after the interval", 1, 1600, false, true, true},
      {"the second sender, running and then done, within the interval", 2, 1010, true, true, false},
  };
  ConnectJobs jobs(kCapacity, kIntervalMs);
  ConnectJob job;
  for (const Step& step : steps) {
    if (step.take) {
      ASSERT_TRUE(jobs.Take(&job)) << step.what;
    }
    if (step.finish) jobs.Finished(job);
    EXPECT_EQ(jobs.OfferAnswer(AddressOf(step.host), [] {}, step.at), step.accepted) << step.what;
  }
  EXPECT_EQ(jobs.Dropped(), 3u);
}

TEST(ConnectJobs, AFloodFromManySendersFillsTheQueueAndNoMore) {
  ConnectJobs jobs(kCapacity, kIntervalMs);
  uint32_t accepted = 0;
  for (uint32_t host = 1; host <= 1000; ++host) {
    if (jobs.OfferAnswer(AddressOf(host), [] {}, host)) ++accepted;
  }
  EXPECT_EQ(accepted, kCapacity);
  EXPECT_EQ(jobs.Queued(), kCapacity);
  EXPECT_EQ(jobs.Dropped(), 1000u - kCapacity);
  // Sends from the network thread share the bound.
  EXPECT_FALSE(jobs.OfferSend(AddressOf(2000), [] {}));

  // Running one frees a place; the jobs come out oldest first and carry their sender.
  ConnectJob job;
  ASSERT_TRUE(jobs.Take(&job));
  EXPECT_EQ(job.address, AddressOf(1));
  EXPECT_EQ(jobs.Outstanding(), kCapacity);
  EXPECT_TRUE(jobs.OfferSend(AddressOf(2000), [] {}));
  jobs.Finished(job);
  EXPECT_EQ(jobs.Outstanding(), kCapacity);

  // Senders whose answers ran are forgotten once the interval is over, so a steady
  // stream of new senders is never refused for the table's sake.
  jobs.Clear();
  accepted = 0;
  for (uint32_t host = 1; host <= 1000; ++host) {
    if (jobs.Take(&job)) jobs.Finished(job);
    if (jobs.OfferAnswer(AddressOf(host), [] {}, 100000 + host * kIntervalMs)) ++accepted;
  }
  EXPECT_EQ(accepted, 1000u);
}

TEST(ConnectJobs, SendsAreNotLimitedPerAddress) {
  ConnectJobs jobs(kCapacity, kIntervalMs);
  int ran = 0;
  EXPECT_TRUE(jobs.OfferSend(AddressOf(1), [&ran] { ran += 1; }));
  EXPECT_TRUE(jobs.OfferSend(AddressOf(1), [&ran] { ran += 10; }));
  ConnectJob job;
  while (jobs.Take(&job)) {
    job.run();
    jobs.Finished(job);
  }
  EXPECT_EQ(ran, 11);
  EXPECT_EQ(jobs.Outstanding(), 0u);
}

}  // namespace
}  // namespace peer_engine
