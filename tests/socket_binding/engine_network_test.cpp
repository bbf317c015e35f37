// Engines on the real sockets, each on a machine of its own: every engine runs in a
// child process inside its own network namespace (the single-instance guard is per
// namespace, as it is per machine), chooses its own address from the namespace's
// interface although the host name resolves to a loopback address, and the engines
// find each other and agree one list.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "binding_support.h"
#include "netlab.h"
#include "peer_engine/peer_list_wire.h"
#include "peer_engine/protocol_ids.h"
#include "peer_engine/timings.h"
#include "peer_transport/socket_types.h"
#include "platform/process.h"

namespace peer_socket_binding {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

using namespace binding_test;

// One engine process and what it last reported.
struct Machine {
  std::unique_ptr<platform::ChildProcess> child;
  std::string started;      // "CODE own ADDRESS requested ADDRESS"
  std::string state;        // the main state it last reported
  std::string settledList;  // the last list it was settled with
  unsigned long long settledMs = 0;
  unsigned long long stoppedMs = 0;
  bool stopped = false;
  // What it said of its bounds once stopped (see RunEngine).
  unsigned long long dropped = 0;
  unsigned queuePeak = 0;
  long rssStartKb = 0;
  long rssPeakKb = 0;
  unsigned peers = 0;
  std::deque<std::string> recent;  // its last reports, for a failure message

  // Reads what the child printed meanwhile.
  void Poll(uint32_t timeoutMs) {
    std::string line;
    while (child->ReadLine(&line, timeoutMs)) {
      timeoutMs = 1;
      if (line.rfind(kReportPrefix, 0) != 0) continue;
      const std::string report = line.substr(std::string(kReportPrefix).size());
      recent.push_back(report);
      if (recent.size() > 12) recent.pop_front();
      unsigned long long ms = 0;
      char list[4096] = {};  // 200 addresses at most
      char name[64] = {};
      if (report.rfind("started ", 0) == 0) {
        started = report.substr(8);
      } else if (std::sscanf(report.c_str(), "state %63s %llu", name, &ms) == 2) {
        state = name;
      } else if (std::sscanf(report.c_str(), "settled %llu %4095s", &ms, list) == 2) {
        settledMs = ms;
        settledList = list;
      } else if (std::sscanf(report.c_str(), "stopped %llu dropped %llu queue-peak %u rss-start %ld rss-peak %ld peers %u",
                             &ms, &dropped, &queuePeak, &rssStartKb, &rssPeakKb, &peers) >= 1) {
        stoppedMs = ms;
        stopped = true;
      }
    }
  }

  std::string History() const {
    std::string text;
    for (const std::string& report : recent) text += "\n  " + report;
    return text;
  }
};

std::unique_ptr<platform::ChildProcess> StartEngineOn(const netlab::Network& network, int host,
                                                      const std::string& scale, const std::string& request = {}) {
  platform::ChildProcess::Environment settings = {{kRoleSetting, "engine"}, {"RL_BINDING_SCALE", scale}};
  if (!request.empty()) settings.emplace_back("RL_BINDING_REQUEST", request);
  return network.Run(host, {platform::CurrentExecutablePath()}, settings);
}

// The hosts' addresses from `first` on, `count` of them, as the children list them.
std::string ListOf(const std::vector<netlab::Host>& hosts, size_t first, size_t count) {
  std::string list;
  for (size_t index = first; index < first + count; ++index) {
    list += (list.empty() ? "" : ",") + hosts[index].addressText;
  }
  return list;
}

// Polls the machines until each is settled with `expected`; false at the deadline.
bool WaitAgreed(std::span<Machine> machines, const std::string& expected, uint64_t deadline) {
  while (platform::TickCount64() < deadline) {
    bool agreed = true;
    for (Machine& machine : machines) {
      machine.Poll(20);
      if (machine.settledList != expected || machine.stopped) agreed = false;
    }
    if (agreed) return true;
  }
  return false;
}

std::string Histories(const std::vector<Machine>& machines) {
  std::string text;
  for (size_t index = 0; index < machines.size(); ++index) {
    text += "\nmachine " + std::to_string(index) + ":" + machines[index].History();
  }
  return text;
}

void StopAll(std::vector<Machine>& machines) {
  for (Machine& machine : machines) {
    machine.child->Write("stop\n");
    machine.child->CloseInput();
  }
  const uint64_t deadline = platform::TickCount64() + 60000;
  for (Machine& machine : machines) {
    while (!machine.stopped && platform::TickCount64() < deadline) machine.Poll(100);
    int status = -1;
    EXPECT_TRUE(machine.child->Wait(10000, &status));
    EXPECT_EQ(status, 0) << machine.History();
  }
}

TEST(EngineNetwork, ThreeMachinesFindEachOtherAndAgreeOneListAtTheRealTimings) {
  std::string whyNot;
  auto network = netlab::Network::Create({.hosts = 3, .hostNameResolvesToLoopback = true}, &whyNot);
  if (network == nullptr) GTEST_SKIP() << "no test network here: " << whyNot;
  const auto& hosts = network->hosts();
  const std::string expected = ListOf(hosts, 0, hosts.size());

  // The machines are switched on a little apart, as machines are.
  constexpr uint32_t kStaggerMs = 500;
  std::vector<Machine> machines(hosts.size());
  const uint64_t begin = platform::TickCount64();
  for (size_t index = 0; index < hosts.size(); ++index) {
    if (index != 0) platform::Sleep(kStaggerMs);
    machines[index].child = StartEngineOn(*network, static_cast<int>(index), "100");
    ASSERT_NE(machines[index].child, nullptr);
  }

  // Settling at the real timings takes tens of seconds; the bound is generous.
  const bool agreed = WaitAgreed(machines, expected, begin + 150000);
  const uint64_t agreedAfter = platform::TickCount64() - begin;
  for (size_t index = 0; index < machines.size(); ++index) {
    const Machine& machine = machines[index];
    EXPECT_EQ(machine.started, "0 own " + hosts[index].addressText + " requested 0.0.0.0")
        << "its own address is the interface's, not the host name's 127.0.1.1" << machine.History();
    EXPECT_EQ(machine.settledList, expected) << "machine " << index << machine.History();
  }
  ASSERT_TRUE(agreed);
  std::string figures = "all agreed " + std::to_string(agreedAfter) + " ms after the first start;";
  for (size_t index = 0; index < machines.size(); ++index) {
    figures += " machine " + std::to_string(index) + " settled " + std::to_string(machines[index].settledMs) +
               " ms after its own start;";
  }

  // The list holds until the machines are stopped: every report up to "stopped" is read.
  StopAll(machines);
  for (size_t index = 0; index < machines.size(); ++index) {
    EXPECT_TRUE(machines[index].stopped) << machines[index].History();
    EXPECT_EQ(machines[index].settledList, expected) << machines[index].History();
    figures += " stop " + std::to_string(index) + ": " + std::to_string(machines[index].stoppedMs) + " ms;";
  }
  RecordProperty("figures", figures);
  std::printf("%s\n", figures.c_str());
}

TEST(EngineNetwork, ALateNewcomerJoinsEveryListAndAPeerThatDiesStopsNobody) {
  std::string whyNot;
  auto network = netlab::Network::Create({.hosts = 4, .hostNameResolvesToLoopback = true}, &whyNot);
  if (network == nullptr) GTEST_SKIP() << "no test network here: " << whyNot;
  const auto& hosts = network->hosts();
  // Half the real timings: the real ones run in the test above.
  const std::string scale = "50";
  std::vector<Machine> machines(hosts.size());
  for (size_t index = 0; index < 3; ++index) {
    if (index != 0) platform::Sleep(300);
    machines[index].child = StartEngineOn(*network, static_cast<int>(index), scale);
    ASSERT_NE(machines[index].child, nullptr);
  }
  ASSERT_TRUE(WaitAgreed(std::span<Machine>(machines).first(3), ListOf(hosts, 0, 3), platform::TickCount64() + 90000))
      << Histories(machines);

  // The newcomer makes them arbitrate again, and every list ends up with it.
  const uint64_t joined = platform::TickCount64();
  machines[3].child = StartEngineOn(*network, 3, scale);
  ASSERT_NE(machines[3].child, nullptr);
  ASSERT_TRUE(WaitAgreed(machines, ListOf(hosts, 0, 4), joined + 90000)) << Histories(machines);
  const uint64_t joinMs = platform::TickCount64() - joined;

  // A machine that dies without a word: the others go on and stop as usual. (Settled
  // engines hold no connections, so nothing of the dead one is left to end.)
  machines[1].child->Kill();
  int status = -1;
  EXPECT_TRUE(machines[1].child->Wait(10000, &status));
  std::vector<Machine> alive;
  for (size_t index : {0u, 2u, 3u}) alive.push_back(std::move(machines[index]));
  StopAll(alive);
  std::string figures = "newcomer in every list after " + std::to_string(joinMs) + " ms (timings at " + scale + "%);";
  for (const Machine& machine : alive) {
    EXPECT_TRUE(machine.stopped) << machine.History();
    figures += " stop " + std::to_string(machine.stoppedMs) + " ms;";
  }
  RecordProperty("figures", figures);
  std::printf("%s\n", figures.c_str());
}

TEST(EngineNetwork, TheOwnAddressIsTheInterfacesAndOneEngineRunsPerMachine) {
  std::string whyNot;
  auto network = netlab::Network::Create({.hosts = 1, .hostNameResolvesToLoopback = true}, &whyNot);
  if (network == nullptr) GTEST_SKIP() << "no test network here: " << whyNot;
  const std::string address = network->hosts()[0].addressText;
  struct Case {
    const char* what;
    std::string request;
    std::string started;
  };
  const Case cases[] = {
      {"a requested interface address is kept", address, "0 own " + address + " requested " + address},
      {"an address of no interface is forgotten", "10.99.0.1", "0 own " + address + " requested 0.0.0.0"},
  };
  for (const Case& c : cases) {
    std::vector<Machine> machines(1);
    machines[0].child = StartEngineOn(*network, 0, "10", c.request);
    ASSERT_NE(machines[0].child, nullptr);
    std::string rest;
    ASSERT_TRUE(ReadReport(*machines[0].child, "started", &rest)) << c.what;
    EXPECT_EQ(rest, c.started) << c.what;

    // A second engine on the same machine, while the first runs, finds it there.
    std::vector<Machine> twin(1);
    twin[0].child = StartEngineOn(*network, 0, "10");
    ASSERT_NE(twin[0].child, nullptr);
    ASSERT_TRUE(ReadReport(*twin[0].child, "started", &rest)) << c.what;
    EXPECT_EQ(rest.substr(0, 2), "2 ") << c.what;
    StopAll(twin);
    StopAll(machines);
  }
}


// Site scale: the tests below run many machines at once, each a process of its own, so
// their timings are scaled less than they could be: on a busy two-core machine the
// engines' own waits must stay well above the time the processes wait to run.
constexpr const char* kSiteScale = "100";
constexpr uint32_t kSiteStaggerMs = 100;

// Starts machines `first` to `first + count - 1`, a little apart.
void StartMachines(const netlab::Network& network, std::vector<Machine>& machines, size_t first, size_t count,
                   const std::string& scale) {
  for (size_t index = first; index < first + count; ++index) {
    if (index != first) platform::Sleep(kSiteStaggerMs);
    machines[index].child = StartEngineOn(network, static_cast<int>(index), scale);
    ASSERT_NE(machines[index].child, nullptr);
  }
}

std::string Figure(const char* what, uint64_t sinceMs) {
  return std::string(what) + " " + std::to_string(platform::TickCount64() - sinceMs) + " ms (timings at " +
         kSiteScale + "%)";
}

TEST(EngineNetwork, FiftyMachinesAgreeOneList) {
  std::string whyNot;
  auto network = netlab::Network::Create({.hosts = 50, .hostNameResolvesToLoopback = true}, &whyNot);
  if (network == nullptr) GTEST_SKIP() << "no test network here: " << whyNot;
  const auto& hosts = network->hosts();
  std::vector<Machine> machines(hosts.size());
  const uint64_t begin = platform::TickCount64();
  ASSERT_NO_FATAL_FAILURE(StartMachines(*network, machines, 0, hosts.size(), kSiteScale));
  // About half a minute at the real timings on an idle machine; the bound leaves room
  // for a loaded one.
  ASSERT_TRUE(WaitAgreed(machines, ListOf(hosts, 0, hosts.size()), begin + 200000)) << Histories(machines);
  const std::string figures = Figure("all 50 agreed after", begin);
  StopAll(machines);
  RecordProperty("figures", figures);
  std::printf("%s\n", figures.c_str());
}

TEST(EngineNetwork, ANewcomerJoinsTwentyFiveSettledMachines) {
  std::string whyNot;
  auto network = netlab::Network::Create({.hosts = 26, .hostNameResolvesToLoopback = true}, &whyNot);
  if (network == nullptr) GTEST_SKIP() << "no test network here: " << whyNot;
  const auto& hosts = network->hosts();
  std::vector<Machine> machines(hosts.size());
  ASSERT_NO_FATAL_FAILURE(StartMachines(*network, machines, 0, 25, kSiteScale));
  ASSERT_TRUE(WaitAgreed(std::span<Machine>(machines).first(25), ListOf(hosts, 0, 25),
                         platform::TickCount64() + 150000))
      << Histories(machines);

  const uint64_t joined = platform::TickCount64();
  ASSERT_NO_FATAL_FAILURE(StartMachines(*network, machines, 25, 1, kSiteScale));
  ASSERT_TRUE(WaitAgreed(machines, ListOf(hosts, 0, 26), joined + 150000)) << Histories(machines);
  const std::string figures = Figure("the newcomer was in all 26 lists after", joined);
  StopAll(machines);
  RecordProperty("figures", figures);
  std::printf("%s\n", figures.c_str());
}

// The machines the dead arbitrator had taken wait for a list that never comes; once the
// others have agreed and fallen silent they announce themselves again, and the settled
// machines name them as they name newcomers, so that one list joins all 24 again.
TEST(EngineNetwork, AnArbitratorKilledWhileCollectingLeavesTheOthersToAgree) {
  std::string whyNot;
  auto network = netlab::Network::Create({.hosts = 25, .hostNameResolvesToLoopback = true}, &whyNot);
  if (network == nullptr) GTEST_SKIP() << "no test network here: " << whyNot;
  const auto& hosts = network->hosts();
  std::vector<Machine> machines(hosts.size());
  ASSERT_NO_FATAL_FAILURE(StartMachines(*network, machines, 0, hosts.size(), kSiteScale));

  // The first arbitrator seen collecting once every machine runs dies without a word.
  size_t victim = hosts.size();
  const uint64_t deadline = platform::TickCount64() + 60000;
  while (victim == hosts.size() && platform::TickCount64() < deadline) {
    for (size_t index = 0; index < machines.size() && victim == hosts.size(); ++index) {
      machines[index].Poll(5);
      if (machines[index].state == "STATE_ARBITRATOR_COLLECT_PEER_INFO") victim = index;
    }
  }
  ASSERT_LT(victim, hosts.size()) << "no arbitrator was seen collecting" << Histories(machines);
  const uint64_t killed = platform::TickCount64();
  machines[victim].child->Kill();
  int status = -1;
  EXPECT_TRUE(machines[victim].child->Wait(10000, &status));

  std::vector<Machine> alive;
  std::string expected;
  for (size_t index = 0; index < machines.size(); ++index) {
    if (index == victim) continue;
    alive.push_back(std::move(machines[index]));
    expected += (expected.empty() ? "" : ",") + hosts[index].addressText;
  }
  ASSERT_TRUE(WaitAgreed(alive, expected, killed + 200000)) << "machine " << victim << " was killed" << Histories(alive);
  const std::string figures = Figure("the 24 left agreed after", killed);
  StopAll(alive);
  RecordProperty("figures", figures);
  std::printf("%s\n", figures.c_str());
}

// The interface of a host, for `ip addr` inside its namespace.
constexpr const char* kDevice = "dev=$(ip -o -4 addr show | awk '$4 ~ /^10\\./ {print $2; exit}')";

// An address of the test subnet that no host has.
std::string UnusedAddress(const netlab::Network& network, int last) {
  const std::string& any = network.hosts()[0].addressText;
  return any.substr(0, any.rfind('.') + 1) + std::to_string(last);
}

// Gives `host` the unused addresses that end in first .. first + count - 1.
bool AddUnusedAddresses(const netlab::Network& network, int host, int first, int count) {
  std::string adds = kDevice;
  for (int i = 0; i < count; ++i) adds += " && ip addr add " + UnusedAddress(network, first + i) + "/32 dev $dev";
  return network.Shell(host, adds) == 0;
}

// One engine on host 0 at the real timings, the target of a hostile machine; true once
// it said it started.
bool StartTarget(const netlab::Network& network, Machine* target) {
  target->child = StartEngineOn(network, 0, "100");
  std::string rest;
  return target->child != nullptr && ReadReport(*target->child, "started", &rest);
}

// A newcomer (host 1) agrees with a machine (host 0) that has just heard one discovery
// asking for an answer from an address where nobody is (given to host 2 for the send
// and taken away at once): the answer's connection attempts go nowhere, and run where
// they hold up nothing else. Once without the spoof and once with it, on the same
// network: at the real timings a network thread held up by those attempts would be
// late by five connect time-outs.
TEST(EngineNetwork, ASpoofedDiscoveryFromASilentAddressDelaysNoAgreement) {
  std::string whyNot;
  auto network = netlab::Network::Create({.hosts = 3, .hostNameResolvesToLoopback = true}, &whyNot);
  if (network == nullptr) GTEST_SKIP() << "no test network here: " << whyNot;
  const auto& hosts = network->hosts();
  const std::string silent = UnusedAddress(*network, 200);
  uint64_t agreedMs[2] = {};
  for (int spoofed = 0; spoofed < 2; ++spoofed) {
    std::vector<Machine> machines(2);
    machines[0].child = StartEngineOn(*network, 0, "100");
    ASSERT_NE(machines[0].child, nullptr);
    std::string rest;
    ASSERT_TRUE(ReadReport(*machines[0].child, "started", &rest));
    if (spoofed != 0) {
      ASSERT_EQ(network->Shell(2, std::string(kDevice) + " && ip addr add " + silent + "/32 dev $dev"), 0);
      auto spoofer = network->Run(
          2, {platform::CurrentExecutablePath()},
          {{kRoleSetting, "spoof"}, {"RL_SPOOF_FROM", silent}, {"RL_SPOOF_TO", hosts[0].addressText}});
      ASSERT_NE(spoofer, nullptr);
      ASSERT_TRUE(ReadReport(*spoofer, "sent", &rest));
      EXPECT_EQ(rest, "1");
      int status = -1;
      EXPECT_TRUE(spoofer->Wait(10000, &status));
      ASSERT_EQ(network->Shell(2, std::string(kDevice) + " && ip addr del " + silent + "/32 dev $dev"), 0);
    }
    const uint64_t begin = platform::TickCount64();
    machines[1].child = StartEngineOn(*network, 1, "100");
    ASSERT_NE(machines[1].child, nullptr);
    ASSERT_TRUE(WaitAgreed(machines, ListOf(hosts, 0, 2), begin + 120000)) << Histories(machines);
    agreedMs[spoofed] = platform::TickCount64() - begin;
    StopAll(machines);
  }
  using peer_engine::timings::kConnectAttempts;
  using peer_engine::timings::kConnectTimeoutMs;
  // Half of what the attempts would cost on the network thread: room for a busy machine.
  const uint64_t heldUp = kConnectAttempts * kConnectTimeoutMs;
  EXPECT_LT(agreedMs[1], agreedMs[0] + heldUp / 2) << "without the spoof " << agreedMs[0] << " ms";
  const std::string figures = "the pair agreed after " + std::to_string(agreedMs[0]) + " ms, after " +
                              std::to_string(agreedMs[1]) + " ms with a spoofed discovery";
  RecordProperty("figures", figures);
  std::printf("%s\n", figures.c_str());
}

// A flood from many addresses of one host: datagrams (discoveries, unfinished packets,
// garbage), silent connections and peer lists of made-up recorders. The engine's
// broadcast queue stays within its bound (when full it drops the oldest, and counts
// them), its memory does not follow the flood, its list holds no more than one message
// carries, and it stops within its bound right after. Meanwhile two honest engines on
// the same network start and agree, with the victim in their list or without it.
TEST(EngineNetwork, ABroadcastFloodStaysWithinTheQueueAndStopBoundsWhileAnHonestPairAgrees) {
  std::string whyNot;
  auto network = netlab::Network::Create({.hosts = 4, .hostNameResolvesToLoopback = true}, &whyNot);
  if (network == nullptr) GTEST_SKIP() << "no test network here: " << whyNot;
  const auto& hosts = network->hosts();
  std::vector<Machine> machines(1);
  ASSERT_TRUE(StartTarget(*network, &machines[0]));
  std::string rest;

  constexpr int kSenders = 40;
  ASSERT_TRUE(AddUnusedAddresses(*network, 1, 100, kSenders));
  // Several senders at once, each process with its share of the addresses, so that the
  // engine's thread cannot keep up with them; one of them connects as well. They flood
  // until told to stop, and at most this long.
  constexpr uint32_t kFloodBoundMs = 180000;
  constexpr int kFlooders = 6;
  std::vector<std::unique_ptr<platform::ChildProcess>> flooders;
  for (int f = 0; f < kFlooders; ++f) {
    std::string share;
    for (int i = f; i < kSenders; i += kFlooders) share += (share.empty() ? "" : ",") + UnusedAddress(*network, 100 + i);
    platform::ChildProcess::Environment settings = {{kRoleSetting, "flood"},
                                                    {"RL_FLOOD_FROM", share},
                                                    {"RL_FLOOD_TO", hosts[0].addressText},
                                                    {"RL_FLOOD_MS", std::to_string(kFloodBoundMs)}};
    if (f == 0) settings.emplace_back("RL_FLOOD_CONNECTIONS", "1");
    flooders.push_back(network->Run(1, {platform::CurrentExecutablePath()}, settings));
    ASSERT_NE(flooders.back(), nullptr);
  }
  for (auto& flooder : flooders) ASSERT_TRUE(ReadReport(*flooder, "flooding", &rest));

  // The honest pair, under way while the flood goes on: both settled with one list that
  // holds them both. Agreeing takes some 20 s at the real timings; the bound leaves room
  // for a loaded machine.
  std::vector<Machine> pair(2);
  const uint64_t begin = platform::TickCount64();
  for (size_t index = 0; index < pair.size(); ++index) {
    if (index != 0) platform::Sleep(500);
    pair[index].child = StartEngineOn(*network, static_cast<int>(2 + index), "100");
    ASSERT_NE(pair[index].child, nullptr);
  }
  auto agreed = [&] {
    const std::string list = "," + pair[0].settledList + ",";
    return !pair[0].stopped && !pair[1].stopped && pair[0].settledList == pair[1].settledList &&
           list.find("," + hosts[2].addressText + ",") != std::string::npos &&
           list.find("," + hosts[3].addressText + ",") != std::string::npos;
  };
  const uint64_t agreeDeadline = begin + 150000;
  while (!agreed() && platform::TickCount64() < agreeDeadline) {
    for (Machine& machine : pair) machine.Poll(20);
    machines[0].Poll(1);
  }
  const uint64_t agreedMs = platform::TickCount64() - begin;
  EXPECT_TRUE(agreed()) << "under the flood" << Histories(pair);
  // Whether the victim is in it, and the made-up recorders it took in with it, depends on
  // how much of the honest traffic its full queue dropped.
  const size_t honestList = 1 + static_cast<size_t>(std::count(pair[0].settledList.begin(), pair[0].settledList.end(), ','));
  const bool victimListed = ("," + pair[0].settledList + ",").find("," + hosts[0].addressText + ",") != std::string::npos;

  unsigned long long sent = 0;
  unsigned long long lists = 0;
  int status = -1;
  for (auto& flooder : flooders) {
    flooder->Write("stop\n");
    flooder->CloseInput();
  }
  for (auto& flooder : flooders) {
    ASSERT_TRUE(ReadReport(*flooder, "flooded", &rest, 30000));
    unsigned long long datagrams = 0;
    unsigned long long listsSent = 0;
    ASSERT_EQ(std::sscanf(rest.c_str(), "%llu %llu", &datagrams, &listsSent), 2) << rest;
    sent += datagrams;
    lists += listsSent;
    EXPECT_TRUE(flooder->Wait(10000, &status));
    EXPECT_EQ(status, 0);
  }

  machines[0].child->Write("stop\n");
  machines[0].child->CloseInput();
  const uint64_t deadline = platform::TickCount64() + 60000;
  while (!machines[0].stopped && platform::TickCount64() < deadline) machines[0].Poll(100);
  ASSERT_TRUE(machines[0].stopped) << machines[0].History();
  EXPECT_TRUE(machines[0].child->Wait(10000, &status));
  StopAll(pair);
  const Machine& victim = machines[0];
  // The flood reached the queue, and the queue held no more than its bound. Whether it
  // filled (and dropped) depends on how fast this machine lets the engine drain it; the
  // transport's own tests fill it for certain.
  EXPECT_GT(victim.queuePeak, 0u) << "of " << sent << " datagrams sent";
  EXPECT_LE(victim.queuePeak, peer_transport::kMaxQueuedDatagrams);
  EXPECT_LE(victim.peers, peer_engine::kMaxPeerListRecords) << "after " << lists << " lists of made-up recorders";
  // The whole queue is 512 datagrams of at most 1400 bytes here, under a megabyte; a
  // queue that kept the flood would have grown by hundreds. Under the address sanitizer
  // every freed datagram waits in its quarantine (256 MB by default), so the resident
  // size there measures the tool, not the engine; the queue's own count above still holds.
  if (!kAddressSanitizer) {
    EXPECT_LT(victim.rssPeakKb - victim.rssStartKb, 64 * 1024) << victim.History();
  }
  EXPECT_LE(victim.stoppedMs, peer_engine::timings::kStopBoundMs);
  const std::string figures = std::to_string(sent) + " datagrams and " + std::to_string(lists) + " peer lists sent, " +
                              std::to_string(victim.dropped) + " dropped, queue at most " +
                              std::to_string(victim.queuePeak) + ", list " + std::to_string(victim.peers) +
                              ", resident " + std::to_string(victim.rssStartKb) + " kB at the start, " +
                              std::to_string(victim.rssPeakKb) + " kB at the peak, stop " +
                              std::to_string(victim.stoppedMs) + " ms; the honest pair agreed after " +
                              std::to_string(agreedMs) + " ms on a list of " + std::to_string(honestList) +
                              (victimListed ? ", the victim in it" : ", the victim not in it");
  RecordProperty("figures", figures);
  std::printf("%s\n", figures.c_str());
}

// Six connections from six addresses of another machine hold an engine's slots without a
// word; a seventh, an honest peer naming the engine arbitrator, is let in in place of one
// of them and answered on its own connection, and the silent ones are closed (and come
// back, and are closed again) while the engine goes on. Then it stops within its bound.
TEST(EngineNetwork, SixSilentConnectionsGiveWayToAnHonestSeventhAndAreClosed) {
  std::string whyNot;
  auto network = netlab::Network::Create({.hosts = 2, .hostNameResolvesToLoopback = true}, &whyNot);
  if (network == nullptr) GTEST_SKIP() << "no test network here: " << whyNot;
  const auto& hosts = network->hosts();
  std::vector<Machine> machines(1);
  ASSERT_TRUE(StartTarget(*network, &machines[0]));
  std::string rest;

  constexpr int kSilent = 6;
  ASSERT_TRUE(AddUnusedAddresses(*network, 1, 150, kSilent + 1));
  std::string silent;
  for (int i = 0; i < kSilent; ++i) silent += (silent.empty() ? "" : ",") + UnusedAddress(*network, 150 + i);
  auto squatter = network->Run(1, {platform::CurrentExecutablePath()},
                               {{kRoleSetting, "squat"},
                                {"RL_SQUAT_FROM", silent},
                                {"RL_SQUAT_HONEST", UnusedAddress(*network, 150 + kSilent)},
                                {"RL_SQUAT_TO", hosts[0].addressText}});
  ASSERT_NE(squatter, nullptr);
  ASSERT_TRUE(ReadReport(*squatter, "holding", &rest));
  ASSERT_TRUE(ReadReport(*squatter, "answer", &rest, 20000));
  // Named while it listens or announces, the engine asks the namer for its record. It
  // does so at once: the slot must not wait until the silent ones are closed for
  // silence, which comes some 3.8 s after the seventh connected.
  int command = -1;
  unsigned long long answeredMs = 0;
  ASSERT_EQ(std::sscanf(rest.c_str(), "%d %llu", &command, &answeredMs), 2) << "the honest seventh's answer: " << rest;
  EXPECT_EQ(command, static_cast<int>(peer_engine::P2P_CMD_REQ_DETAILS));
  constexpr unsigned long long kAnswerBoundMs = 3000;
  EXPECT_LT(answeredMs, kAnswerBoundMs);
  // Each silent connection closed and made again at least once, on average: within the
  // 5 s an accepted connection has for a message, and room for a loaded machine.
  EXPECT_TRUE(ReadReport(*squatter, "remade", &rest, 40000)) << "the silent connections were kept";

  squatter->Write("stop\n");
  squatter->CloseInput();
  ASSERT_TRUE(ReadReport(*squatter, "squatted", &rest, 30000));
  int status = -1;
  EXPECT_TRUE(squatter->Wait(10000, &status));
  EXPECT_EQ(status, 0);
  StopAll(machines);
  EXPECT_LE(machines[0].stoppedMs, peer_engine::timings::kStopBoundMs);
  RecordProperty("figures", "the seventh answered after " + std::to_string(answeredMs) + " ms; silent connections made " + rest);
}

}  // namespace
}  // namespace peer_socket_binding
