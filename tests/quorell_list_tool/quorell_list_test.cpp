#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "listing.h"
#include "platform/socket.h"
#include "platform/text.h"

namespace {

using quorell_list::ListWatch;
using quorell_list::Options;
using quorell_list::PlanFor;
using quorell_list::WaitPlan;
using quorell_list::WaitVerdict;

const quorell_list::Program kProgram{"quorell-list", "test", false, nullptr};

int Parse(std::vector<std::string> arguments, Options* options) {
  std::string name = "quorell-list";
  std::vector<char*> argv{name.data()};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  return quorell_list::ParseOptions(static_cast<int>(argv.size()), argv.data(), kProgram, options);
}

TEST(QuorellListOptions, WaitAndAddressAreReadStrictly) {
  struct Case {
    std::vector<std::string> arguments;
    int status;          // -1: go on
    long long waitMs;    // when going on
    std::string address;
  };
  const Case cases[] = {
      {{}, -1, -1, ""},
      {{"--wait", "40"}, -1, 40000, ""},
      {{"--wait", "1.5"}, -1, 1500, ""},
      {{"--wait", "abc"}, 64, 0, ""},
      {{"--wait", "1.5s"}, 64, 0, ""},
      {{"--wait", "-3"}, 64, 0, ""},
      {{"--wait"}, 64, 0, ""},
      {{"--bogus"}, 64, 0, ""},
      {{"--address", "192.168.1.10"}, -1, -1, "192.168.1.10"},
      {{"--address", "no-such-host.invalid"}, 64, 0, ""},
      {{"--address", "10.1.2"}, 64, 0, ""},
      {{"--address", "10.1.2.256"}, 64, 0, ""},
      {{"--address", ""}, 64, 0, ""},
  };
  for (const Case& c : cases) {
    Options options;
    const int status = Parse(c.arguments, &options);
    const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.back();
    EXPECT_EQ(status, c.status) << shown;
    if (status == -1) {
      EXPECT_EQ(options.waitMs, c.waitMs) << shown;
      EXPECT_EQ(options.address, c.address) << shown;
    }
  }
}

TEST(QuorellListOptions, PlansWaitPastAgreementUnlessOnce) {
  Options options;
  ASSERT_EQ(Parse({}, &options), -1);
  WaitPlan plan = PlanFor(options);
  EXPECT_EQ(plan.floorMs, 24000u);
  EXPECT_EQ(plan.limitMs, 60000u);
  EXPECT_EQ(plan.quietMs, 5000u);

  options = {};
  ASSERT_EQ(Parse({"--wait", "40"}, &options), -1);
  EXPECT_EQ(PlanFor(options).limitMs, 40000u);
  EXPECT_EQ(PlanFor(options).floorMs, 24000u);

  options = {};
  ASSERT_EQ(Parse({"--once"}, &options), -1);
  plan = PlanFor(options);
  EXPECT_EQ(plan.floorMs, 0u);
  EXPECT_EQ(plan.limitMs, 15000u);

  options = {};
  ASSERT_EQ(Parse({"--once", "--wait", "2.5"}, &options), -1);
  EXPECT_EQ(PlanFor(options).limitMs, 2500u);
}

// Feeds a watch the polls of one run: (elapsed ms, list) and the verdict each must give.
struct Poll {
  uint64_t elapsedMs;
  const char* list;
  WaitVerdict verdict;
};

void Follow(const WaitPlan& plan, const std::vector<Poll>& polls, const char* run) {
  ListWatch watch(plan);
  for (const Poll& poll : polls) {
    EXPECT_EQ(watch.Observe(poll.elapsedMs, poll.list), poll.verdict) << run << " at " << poll.elapsedMs << " ms";
  }
}

TEST(QuorellListWatch, WaitsForAgreementThenForAQuietList) {
  const WaitPlan standard{60000, 24000, 5000};
  const auto goOn = WaitVerdict::kGoOn;
  const auto settled = WaitVerdict::kSettled;
  const auto limit = WaitVerdict::kLimitReached;
  // Three recorders agreed on after 19 s, as a small network does: not given up at 15 s.
  Follow(standard, {{0, "", goOn}, {15000, "", goOn}, {19000, "abc", goOn}, {23500, "abc", goOn},
                    {24000, "abc", settled}},
         "agreed at 19 s");
  // A list that is quiet early still waits for the floor.
  Follow(standard, {{2000, "a", goOn}, {10000, "a", goOn}, {23999, "a", goOn}, {24000, "a", settled}},
         "quiet before the floor");
  // Each change starts the quiet period again.
  Follow(standard, {{20000, "a", goOn}, {26000, "ab", goOn}, {30500, "ab", goOn}, {31000, "ab", settled}},
         "a late newcomer");
  // No recorder is no answer yet: the wait goes on to its limit.
  Follow(standard, {{30000, "", goOn}, {59500, "", goOn}, {60000, "", limit}}, "nothing listed");
  // A list that never holds still ends at the limit.
  Follow(standard, {{56000, "a", goOn}, {58000, "b", goOn}, {60000, "c", limit}}, "always changing");
  // The single look: no floor.
  Follow({15000, 0, 5000}, {{1000, "", goOn}, {3000, "a", goOn}, {8000, "a", settled}}, "once");
}

PeerEntry Entry(const std::string& name, const char* address, uint8_t flag) {
  PeerEntry entry{};
  std::memcpy(entry.NameText, name.data(), std::min(name.size(), sizeof entry.NameText));
  std::strcpy(entry.AddressText, address);
  std::strcpy(entry.SerialText, "ul-  1001");
  std::strcpy(entry.FirmwareText, "2.1");
  entry.Flag = flag;
  return entry;
}

TEST(QuorellListJson, AwkwardNamesParseBackAsTheirUtf8) {
  // The library's texts are the host's narrow text: UTF-8 on Linux, the ANSI code page
  // on Windows, where a name the code page cannot hold has become '?' before it is listed.
  const std::string accented = platform::Utf16ToNarrow(u"Caf\u00e9 \u00c5");
  const bool accentsFit = platform::NarrowToUtf16(accented) == u"Caf\u00e9 \u00c5";
  struct Case {
    std::string name;
    std::string expected;  // UTF-8
  };
  const std::vector<Case> cases = {
      {"say \"hi\"", "say \"hi\""},
      {"back\\slash\\", "back\\slash\\"},
      {"tab\tnew\nline\x01\x1f\x7f", "tab\tnew\nline\x01\x1f\x7f"},
      {accented, accentsFit ? "Caf\xc3\xa9 \xc3\x85" : platform::Utf16ToUtf8(platform::NarrowToUtf16(accented))},
      // All 32 bytes used, no terminator: a faulty library's field ends at its size.
      {std::string(32, 'x'), std::string(32, 'x')},
  };
  std::vector<PeerEntry> entries;
  for (const Case& c : cases) entries.push_back(Entry(c.name, "10.0.0.1", 7));
  const std::string text = quorell_list::ListAsJson(entries.data(), static_cast<int32_t>(entries.size()));
  const nlohmann::json list = nlohmann::json::parse(text);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(list[i].at("name"), cases[i].expected) << i;
    EXPECT_EQ(list[i].at("address"), "10.0.0.1");
    EXPECT_EQ(list[i].at("serial"), "ul-  1001");
    EXPECT_EQ(list[i].at("firmware"), "2.1");
    EXPECT_EQ(list[i].at("flag"), 7);
  }
  // One recorder a line, as a line-by-line reader of earlier versions expects.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(cases.size() + 2));
  EXPECT_NE(text.find("\n  {\"name\": \"say \\\"hi\\\"\", \"address\": \"10.0.0.1\", "), std::string::npos) << text;

  EXPECT_EQ(quorell_list::ListAsJson(entries.data(), 0), "[]\n");
  EXPECT_EQ(nlohmann::json::parse(quorell_list::DetailsAsJson("10.0.0.1", 255)),
            nlohmann::json({{"address", "10.0.0.1"}, {"flag", 255}}));
}

class HeldPort {
 public:
  HeldPort(platform::net::SocketType type, uint16_t port) {
    namespace net = platform::net;
    EXPECT_EQ(net::StartSockets(), 0);
    socket_ = net::Socket(type);
    EXPECT_NE(socket_, net::kInvalidSocket);
    EXPECT_EQ(net::Bind(socket_, net::MakeSocketAddress(net::kAnyAddress, port)), 0);
    if (type == net::SocketType::kStream) {
      EXPECT_EQ(net::Listen(socket_, 1), 0);
    }
  }
  ~HeldPort() {
    platform::net::CloseSocket(socket_);
    platform::net::StopSockets();
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

 private:
  platform::net::SocketHandle socket_ = platform::net::kInvalidSocket;
};

TEST(QuorellListPorts, NamesThePortAnotherProgramHolds) {
  // Instance 1503 (TCP 11959, UDP 11960) belongs to this test alone.
  constexpr long long kInstance = 1503;
  EXPECT_EQ(quorell_list::PortsInUse(kInstance), "");
  {
    HeldPort tcp(platform::net::SocketType::kStream, 11959);
    EXPECT_EQ(quorell_list::PortsInUse(kInstance), "TCP port 11959 is in use");
  }
  {
    HeldPort udp(platform::net::SocketType::kDatagram, 11960);
    EXPECT_EQ(quorell_list::PortsInUse(kInstance), "UDP port 11960 is in use");
  }
  // Once let go, the ports count as free again.
  EXPECT_EQ(quorell_list::PortsInUse(kInstance), "");
}

}  // namespace
