// Discovery between real engines on real sockets, each in a network namespace of its
// own: simulated recorders (peer-sim) and PCs that list them through the library's four
// exports (quorell-list). These run at the product's own timings.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "netlab.h"
#include "platform/process.h"
#include "platform/time.h"

namespace {

// Both programs run as child processes, since each engine has to live inside the namespace of its
// own host. The paths come in as macros.
const std::string kPeerSim = RL_PEER_SIM_PATH;
const std::string kQuorellList = RL_QUORELL_LIST_PATH;

// Returns null after printing the reason when the namespaces cannot be set up. Each test turns
// that null into a skip, so a machine without the needed rights reports no failure.
std::unique_ptr<netlab::Network> MakeNetwork(int hosts) {
  netlab::Options options;
  options.hosts = hosts;
  // As on Debian: each host's name resolves to 127.0.1.1, so the engine has to find its
  // interface address by itself.
  options.hostNameResolvesToLoopback = true;
  std::string whyNot;
  auto network = netlab::Network::Create(options, &whyNot);
  if (network == nullptr) std::printf("no test network: %s\n", whyNot.c_str());
  return network;
}

// Every line the child prints until it ends or `timeoutMs` passes.
std::vector<std::string> ReadAll(platform::ChildProcess& child, uint32_t timeoutMs) {
  std::vector<std::string> lines;
  // The limit covers the whole read, not each line: every ReadLine gets only the time still left.
  // Lines read before the end are kept either way.
  const uint64_t deadline = platform::TickCount64() + timeoutMs;
  std::string line;
  while (platform::TickCount64() < deadline) {
    const auto left = static_cast<uint32_t>(deadline - platform::TickCount64());
    if (!child.ReadLine(&line, left)) break;
    lines.push_back(line);
  }
  return lines;
}

// Consumes output up to and including the first line that contains `text`, so a following call on
// the same child searches only later lines and successive calls check an order. False means the
// time ran out or ReadLine gave no further line.
bool ReadUntil(platform::ChildProcess& child, const std::string& text, uint32_t timeoutMs,
               std::vector<std::string>* seen) {
  const uint64_t deadline = platform::TickCount64() + timeoutMs;
  std::string line;
  while (platform::TickCount64() < deadline) {
    if (!child.ReadLine(&line, static_cast<uint32_t>(deadline - platform::TickCount64()))) return false;
    seen->push_back(line);
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Reads one value from a line of JSON by text search, without a parser. The key must be followed
// by a colon and exactly one space: from {"serial": "ul-  1000", "flag": 10} "serial" gives ul-
// 1000 and "flag" gives 10. A missing key gives an empty string.
std::string Field(const std::string& line, const std::string& name) {
  const std::string key = "\"" + name + "\": ";
  const auto at = line.find(key);
  if (at == std::string::npos) return {};
  auto start = at + key.size();
  if (line[start] == '"') {
    ++start;
    return line.substr(start, line.find('"', start) - start);
  }
  // An unquoted value ends at the next comma or closing brace, or at the end of the line if
  // neither follows.
  return line.substr(start, line.find_first_of(",}", start) - start);
}

TEST(DiscoveryNetwork, PcsListExactlyTheRecorders) {
  auto network = MakeNetwork(5);
  if (network == nullptr) GTEST_SKIP() << "cannot create network namespaces here (needs root and iproute2)";
  const auto& hosts = network->hosts();
  struct Recorder {
    const char* kind;
    const char* firmware;
    const char* shownFirmware;
  };
  // Firmware as passed to the simulator and as the PCs must show it: the "ul" kind loses its ".0",
  // the other two keep it.
  const Recorder recorders[] = {{"ul", "V1.0", "V1"}, {"zy", "V2.0", "V2.0"}, {"nx5", "V3.0", "V3.0"}};
  std::vector<std::unique_ptr<platform::ChildProcess>> sims;
  for (int i = 0; i < 3; ++i) {
    // Hosts 0 and 1 are the PCs, 2 to 4 the recorders. For i = 1 that makes host 3, "Recorder 1",
    // serial 1001 and flag 11, which the checks below rebuild from the index.
    sims.push_back(network->Run(2 + i, {kPeerSim, "--kind", recorders[i].kind, "--name", "Recorder " + std::to_string(i),
                                        "--serial", std::to_string(1000 + i), "--firmware", recorders[i].firmware,
                                        "--flag", std::to_string(10 + i), "--duration", "90"}));
    ASSERT_NE(sims.back(), nullptr);
    // The space after the address in the searched text keeps it from matching as the start of a
    // longer address.
    std::vector<std::string> seen;
    // The engine took the namespace's interface address, not 127.0.1.1.
    ASSERT_TRUE(ReadUntil(*sims.back(), "at " + hosts[2 + i].addressText + " ", 10000, &seen));
    platform::Sleep(300);  // machines do not start in the same millisecond
  }
  // Both PCs are started before either one's output is read, so their discoveries overlap.
  std::vector<std::unique_ptr<platform::ChildProcess>> pcs;
  for (int i = 0; i < 2; ++i) {
    pcs.push_back(network->Run(i, {kQuorellList, "--json", "--wait", "60"}));
    ASSERT_NE(pcs.back(), nullptr);
    platform::Sleep(300);
  }
  for (int i = 0; i < 2; ++i) {
    const std::vector<std::string> lines = ReadAll(*pcs[static_cast<size_t>(i)], 120000);
    int status = -1;
    ASSERT_TRUE(pcs[static_cast<size_t>(i)]->Wait(40000, &status));
    EXPECT_EQ(status, 0) << "PC " << i;
    // A set, so a recorder printed twice counts once; the comparison at the end catches missing
    // and extra addresses, the PCs' own included.
    std::set<std::string> listed;
    for (const std::string& line : lines) {
      const std::string address = Field(line, "address");
      if (address.empty()) continue;
      listed.insert(address);
      for (int r = 0; r < 3; ++r) {
        if (address != hosts[static_cast<size_t>(2 + r)].addressText) continue;
        EXPECT_EQ(Field(line, "name"), "Recorder " + std::to_string(r));
        // The expected prefix, with its two spaces, is the same for all three kinds.
        EXPECT_EQ(Field(line, "serial"), "ul-  " + std::to_string(1000 + r));
        EXPECT_EQ(Field(line, "firmware"), recorders[r].shownFirmware);
        EXPECT_EQ(Field(line, "flag"), std::to_string(10 + r));
      }
    }
    EXPECT_EQ(listed, (std::set<std::string>{hosts[2].addressText, hosts[3].addressText, hosts[4].addressText}))
        << "PC " << i;
  }
  // All are told to stop before any is waited for, so their shutdowns overlap instead of adding
  // up.
  for (auto& sim : sims) sim->Terminate();
  for (auto& sim : sims) {
    int status = -1;
    EXPECT_TRUE(sim->Wait(40000, &status));
  }
}

// With a single host nobody can answer, so the one peer reported at the end is the engine itself.
// The last wait allows 40 s, ten more than the orphan rule takes.
TEST(DiscoveryNetwork, LoneEngineOnInstanceThreeSettlesAlone) {
  auto network = MakeNetwork(1);
  if (network == nullptr) GTEST_SKIP() << "cannot create network namespaces here (needs root and iproute2)";
  auto sim = network->Run(0, {kPeerSim, "--kind", "zy", "--instance", "3", "--duration", "50"});
  ASSERT_NE(sim, nullptr);
  std::vector<std::string> seen;
  EXPECT_TRUE(ReadUntil(*sim, "on TCP 8959, UDP 8960", 10000, &seen));
  EXPECT_TRUE(ReadUntil(*sim, "state STATE_INITIATE_DISCOVERY", 5000, &seen));
  // The orphan rule: 30 s without any activity.
  EXPECT_TRUE(ReadUntil(*sim, "state STATE_MAIN_PEER peers 1", 40000, &seen));
  sim->Terminate();
  int status = -1;
  EXPECT_TRUE(sim->Wait(30000, &status));
  EXPECT_EQ(status, 0);
}

TEST(DiscoveryNetwork, ASecondEngineOnTheSameMachineDoesNotStart) {
  auto network = MakeNetwork(1);
  if (network == nullptr) GTEST_SKIP() << "cannot create network namespaces here (needs root and iproute2)";
  auto first = network->Run(0, {kPeerSim, "--duration", "30"});
  ASSERT_NE(first, nullptr);
  std::vector<std::string> seen;
  // The first engine must have reported itself before the second starts, or the two could race for
  // the name.
  ASSERT_TRUE(ReadUntil(*first, "peer-sim: ul", 10000, &seen));
  // Another instance number, so that the ports are free: only the single-instance name
  // stands in its way.
  auto second = network->Run(0, {kPeerSim, "--instance", "2", "--duration", "30"});
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(ReadUntil(*second, "start failed 2", 10000, &seen));
  int status = -1;
  EXPECT_TRUE(second->Wait(10000, &status));
  // The refused engine has to exit by itself with status 1; nothing terminates it here.
  EXPECT_EQ(status, 1);
  first->Terminate();
  EXPECT_TRUE(first->Wait(30000, &status));
}

}  // namespace
