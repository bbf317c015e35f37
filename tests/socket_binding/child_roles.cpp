// The parts that the namespace tests run as children: a copy of this test binary
// started inside a namespace, told its role by an environment setting, reporting to
// the test in "@@ " lines on standard output.
//
// Roles: "broadcast-receive:PORT" and "broadcast-send:PORT" (one directed broadcast
// between two machines) and "engine" (one engine on the machine's real sockets, run
// until its standard input ends; see RunEngine).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "binding_support.h"
#include "child_report.h"
#include "peer_engine/p2p_engine.h"
#include "peer_socket_binding/socket_broadcast_port.h"
#include "timing_scale.h"

namespace peer_socket_binding {
namespace {

using namespace binding_test;

using test_support::Report;

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Takes one datagram; false when none came within the time-out.
bool TakeOne(SocketBroadcastPort& broadcast, uint32_t timeoutMs, std::string* text, uint32_t* sender) {
  if (!WaitUntil([&] { return broadcast.QueuedDatagrams() > 0; }, timeoutMs)) return false;
  std::vector<uint8_t> bytes;
  if (!broadcast.TakeDatagram(&bytes, sender)) return false;
  text->assign(bytes.begin(), bytes.end());
  return true;
}

void BroadcastReceive(uint16_t port) {
  SocketBroadcastPort broadcast;
  ASSERT_TRUE(broadcast.Open(port, 0));
  broadcast.StartReader();
  Report("ready %s", net::FormatAddress(broadcast.Destination()).c_str());
  std::string text;
  uint32_t sender = 0;
  ASSERT_TRUE(TakeOne(broadcast, 10000, &text, &sender));
  Report("got %s %s", net::FormatAddress(sender).c_str(), text.c_str());
  broadcast.Close();
  Report("closed %d", broadcast.Send(Bytes("late")));
}

void BroadcastSend(uint16_t port) {
  SocketBroadcastPort broadcast;
  ASSERT_TRUE(broadcast.Open(port, 0));
  broadcast.StartReader();
  ASSERT_EQ(broadcast.Send(Bytes("hello")), 5);
  std::string text;
  uint32_t sender = 0;
  ASSERT_TRUE(TakeOne(broadcast, 10000, &text, &sender));
  Report("own %s %s", net::FormatAddress(sender).c_str(), text.c_str());
}

std::string ListText(peer_engine::CP2PEngine& engine) {
  std::vector<uint32_t> addresses;
  peer_engine::HeardPeerNode* list = nullptr;
  uint32_t count = 0;
  if (engine.GetHeardPeers(&list, &count)) {
    for (auto* node = list; node != nullptr; node = node->next) {
      if (node->record) addresses.push_back(node->record->Details().Address);
    }
    delete list;
  }
  std::sort(addresses.begin(), addresses.end(),
            [](uint32_t a, uint32_t b) { return net::NetworkToHost32(a) < net::NetworkToHost32(b); });
  std::string text;
  for (uint32_t address : addresses) text += (text.empty() ? "" : ",") + net::FormatAddress(address);
  return text;
}

// One engine as the product makes it: the process's instance with the default options,
// so the real sockets and the machine's own addresses. Settings: RL_BINDING_SCALE (the
// timings in percent, 100 when unset), RL_BINDING_REQUEST (a requested local
// address). Reports "started CODE own ADDRESS requested ADDRESS", then "state NAME MS"
// at every change of the main state and "settled MS LIST" whenever the engine is
// settled with another list than last reported, and "stopped MS" once StopEngine
// returned. It stops when its standard input ends or says "stop", or after four minutes.
void RunEngine() {
  const std::string scale = Setting("RL_BINDING_SCALE");
  if (!scale.empty()) timing_scale::testing::SetScale(static_cast<uint32_t>(std::stoul(scale)), 100);
  uint32_t requested = 0;
  const std::string request = Setting("RL_BINDING_REQUEST");
  if (!request.empty()) {
    ASSERT_TRUE(net::ParseAddress(request, &requested));
  }

  // A read of standard input cannot be interrupted, so the reader is let go and the
  // flag it sets lives as long as the process.
  static std::atomic<bool> stop{false};
  std::thread([] {
    std::string line;
    while (std::getline(std::cin, line) && line != "stop") {
    }
    stop = true;
  }).detach();

  const uint64_t start = platform::TickCount64();
  auto elapsed = [start] { return static_cast<unsigned long long>(platform::TickCount64() - start); };
  peer_engine::CP2PEngine* engine = peer_engine::CP2PEngine::GetInstance();
  ASSERT_NE(engine, nullptr);
  const int code = engine->StartEngine(8955, 8956, requested);
  Report("started %d own %s requested %s", code, net::FormatAddress(engine->OwnAddress()).c_str(),
         net::FormatAddress(engine->RequestedAddress()).c_str());
  if (code == peer_engine::CP2PEngine::kStarted) {
    int32_t lastState = -1;
    std::string lastSettled;
    const uint64_t deadline = start + 240000;
    while (!stop && platform::TickCount64() < deadline) {
      const int32_t state = engine->mainState();
      if (state != lastState) {
        Report("state %s %llu", peer_engine::MainStateName(state), elapsed());
        lastState = state;
      }
      if (state == peer_engine::STATE_MAIN_PEER && !engine->reArbitrating()) {
        const std::string list = ListText(*engine);
        if (list != lastSettled) {
          Report("settled %llu %s", elapsed(), list.c_str());
          lastSettled = list;
        }
      }
      platform::Sleep(20);
    }
  }
  const uint64_t stopping = platform::TickCount64();
  engine->StopEngine();
  Report("stopped %llu", static_cast<unsigned long long>(platform::TickCount64() - stopping));
}

TEST(BindingChild, Run) {
  const std::string role = Setting(kRoleSetting);
  if (role.empty()) GTEST_SKIP() << "runs only as a child inside a test network";
  const auto colon = role.find(':');
  const std::string name = role.substr(0, colon);
  const uint16_t port =
      colon == std::string::npos ? 0 : static_cast<uint16_t>(std::stoul(role.substr(colon + 1)));
  if (name == "broadcast-receive") {
    BroadcastReceive(port);
  } else if (name == "broadcast-send") {
    BroadcastSend(port);
  } else if (name == "engine") {
    RunEngine();
  } else {
    FAIL() << "unknown role " << role;
  }
}

}  // namespace
}  // namespace peer_socket_binding
