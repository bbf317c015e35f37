// Engines on the real sockets, each on a machine of its own: every engine runs in a
// child process inside its own network namespace (the single-instance guard is per
// namespace, as it is per machine), chooses its own address from the namespace's
// interface although the host name resolves to a loopback address, and the engines
// find each other and agree one list.

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "binding_support.h"
#include "netlab.h"
#include "platform/process.h"

namespace peer_socket_binding {
namespace {

using namespace binding_test;

// One engine process and what it last reported.
struct Machine {
  std::unique_ptr<platform::ChildProcess> child;
  std::string started;      // "CODE own ADDRESS requested ADDRESS"
  std::string settledList;  // the last list it was settled with
  unsigned long long settledMs = 0;
  unsigned long long stoppedMs = 0;
  bool stopped = false;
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
      char list[512] = {};
      if (report.rfind("started ", 0) == 0) {
        started = report.substr(8);
      } else if (std::sscanf(report.c_str(), "settled %llu %511s", &ms, list) == 2) {
        settledMs = ms;
        settledList = list;
      } else if (std::sscanf(report.c_str(), "stopped %llu", &ms) == 1) {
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

}  // namespace
}  // namespace peer_socket_binding
