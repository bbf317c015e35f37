// Engines on the real sockets, each on a machine of its own: every engine runs in a
// child process inside its own network namespace (the single-instance guard is per
// namespace, as it is per machine), chooses its own address from the namespace's
// interface although the host name resolves to a loopback address, and the engines
// find each other and agree one list.

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <memory>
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
  return network.Run(host, {platform::CurrentExecutablePath(), "--gtest_filter=BindingChild.Run"}, settings);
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
  std::string expected;
  for (const netlab::Host& host : hosts) expected += (expected.empty() ? "" : ",") + host.addressText;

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
  const uint64_t deadline = begin + 150000;
  bool agreed = false;
  while (!agreed && platform::TickCount64() < deadline) {
    agreed = true;
    for (Machine& machine : machines) {
      machine.Poll(20);
      if (machine.settledList != expected || machine.stopped) agreed = false;
    }
  }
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

  // The list holds: nothing changes in the next seconds.
  const uint64_t quiet = platform::TickCount64() + 3000;
  while (platform::TickCount64() < quiet) {
    for (Machine& machine : machines) machine.Poll(20);
  }
  for (const Machine& machine : machines) EXPECT_EQ(machine.settledList, expected) << machine.History();

  StopAll(machines);
  for (size_t index = 0; index < machines.size(); ++index) {
    EXPECT_TRUE(machines[index].stopped) << machines[index].History();
    figures += " stop " + std::to_string(index) + ": " + std::to_string(machines[index].stoppedMs) + " ms;";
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
