// The parts that the namespace tests run as children: a copy of this test binary
// started inside a namespace, told its role by an environment setting, reporting to
// the test in "@@ " lines on standard output. main() below runs the role instead of the
// tests, so a role is no test of its own; a role that fails reports "failed WHAT" and
// ends with status 1.
//
// Roles: "broadcast-receive:PORT" and "broadcast-send:PORT" (one directed broadcast
// between two machines), "engine" (one engine on the machine's real sockets, run
// until its standard input ends; see RunEngine), "spoof" and "flood" (hostile senders
// of discoveries; see Spoof and Flood) and "squat" (connections that hold an engine's
// slots; see Squat).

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
#include "flood_sender.h"
#include "heard_list_text.h"
#include "peer_engine/engine_probe.h"
#include "peer_engine/envelope.h"
#include "peer_engine/p2p_engine.h"
#include "peer_engine/timings.h"
#include "peer_socket_binding/socket_broadcast_port.h"
#include "platform/process.h"
#include "timing_scale.h"

namespace peer_socket_binding {
namespace {

using namespace binding_test;

using test_support::Report;

bool Failed(const char* what) {
  Report("failed %s", what);
  return false;
}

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

bool BroadcastReceive(uint16_t port) {
  SocketBroadcastPort broadcast;
  if (!broadcast.Open(port, 0)) return Failed("open");
  broadcast.StartReader();
  Report("ready %s", net::FormatAddress(broadcast.Destination()).c_str());
  std::string text;
  uint32_t sender = 0;
  if (!TakeOne(broadcast, 10000, &text, &sender)) return Failed("receive");
  Report("got %s %s", net::FormatAddress(sender).c_str(), text.c_str());
  broadcast.Close();
  Report("closed %d", broadcast.Send(Bytes("late")));
  return true;
}

bool BroadcastSend(uint16_t port) {
  SocketBroadcastPort broadcast;
  if (!broadcast.Open(port, 0)) return Failed("open");
  broadcast.StartReader();
  if (broadcast.Send(Bytes("hello")) != 5) return Failed("send");
  std::string text;
  uint32_t sender = 0;
  if (!TakeOne(broadcast, 10000, &text, &sender)) return Failed("receive");
  Report("own %s %s", net::FormatAddress(sender).c_str(), text.c_str());
  return true;
}

// Set once standard input says "stop" or ends. A read of standard input cannot be
// interrupted, so the reader is let go and the flag it sets lives as long as the process.
const std::atomic<bool>& StopOnInput() {
  static std::atomic<bool> stop{false};
  std::thread([] {
    std::string line;
    while (std::getline(std::cin, line) && line != "stop") {
    }
    stop = true;
  }).detach();
  return stop;
}

// One engine as the product makes it: the process's instance with the default options,
// so the real sockets and the machine's own addresses. Settings: RL_BINDING_SCALE (the
// timings in percent, 100 when unset), RL_BINDING_REQUEST (a requested local
// address). Reports "started CODE own ADDRESS requested ADDRESS", then "state NAME MS"
// at every change of the main state and "settled MS LIST" whenever the engine is
// settled with another list than last reported, and "stopped MS dropped D queue-peak Q
// rss-start KB rss-peak KB peers N" once StopEngine returned: the datagrams the full
// broadcast queue dropped, the most it was seen to hold, the resident size once started
// and at its peak, and the length of its list. It stops when its standard input ends
// or says "stop", or after four minutes.
bool RunEngine() {
  const std::string scale = Setting("RL_BINDING_SCALE");
  if (!scale.empty()) timing_scale::testing::SetScale(static_cast<uint32_t>(std::stoul(scale)), 100);
  uint32_t requested = 0;
  const std::string request = Setting("RL_BINDING_REQUEST");
  if (!request.empty() && !net::ParseAddress(request, &requested)) return Failed("requested address");

  const std::atomic<bool>& stop = StopOnInput();
  const uint64_t start = platform::TickCount64();
  auto elapsed = [start] { return static_cast<unsigned long long>(platform::TickCount64() - start); };
  peer_engine::CP2PEngine* engine = peer_engine::CP2PEngine::GetInstance();
  if (engine == nullptr) return Failed("instance");
  const int code = engine->StartEngine(8955, 8956, requested);
  const long startKilobytes = platform::ResidentKilobytes();
  uint32_t queuePeak = 0;
  Report("started %d own %s requested %s", code, net::FormatAddress(engine->OwnAddress()).c_str(),
         net::FormatAddress(engine->RequestedAddress()).c_str());
  if (code == peer_engine::CP2PEngine::kStarted) {
    int32_t lastState = -1;
    std::string lastSettled;
    const uint64_t deadline = start + 240000;
    while (!stop && platform::TickCount64() < deadline) {
      if (peer_engine::BroadcastPort* port = peer_engine::EngineProbe::BroadcastPortOf(*engine)) {
        queuePeak = std::max(queuePeak, port->QueuedDatagrams());
      }
      const int32_t state = engine->mainState();
      if (state != lastState) {
        Report("state %s %llu", peer_engine::MainStateName(state), elapsed());
        lastState = state;
      }
      if (state == peer_engine::STATE_MAIN_PEER && !engine->reArbitrating()) {
        const std::string list = engine_report::HeardListText(*engine);
        if (list != lastSettled) {
          Report("settled %llu %s", elapsed(), list.c_str());
          lastSettled = list;
        }
      }
      platform::Sleep(20);
    }
  }
  const uint64_t stopping = platform::TickCount64();
  const auto dropped = static_cast<unsigned long long>(engine->DroppedBroadcasts());
  const uint32_t peers = engine->Lists().PeerCount();
  engine->StopEngine();
  Report("stopped %llu dropped %llu queue-peak %u rss-start %ld rss-peak %ld peers %u",
         static_cast<unsigned long long>(platform::TickCount64() - stopping), dropped, queuePeak, startKilobytes,
         platform::PeakResidentKilobytes(), peers);
  return true;
}

// One discovery that asks for an answer (DISC_PEER) from each address of RL_SPOOF_FROM
// (comma separated; the test gives them to this machine and takes them away again
// once this role ended) to the engine port of RL_SPOOF_TO. Reports "sent N".
bool Spoof() {
  uint32_t target = 0;
  if (!net::ParseAddress(Setting("RL_SPOOF_TO"), &target)) return Failed("target");
  const auto discovery = peer_engine::EncodeDiscovery(peer_engine::DISC_PEER);
  int sent = 0;
  for (uint32_t source : flood_sender::ParseAddressList(Setting("RL_SPOOF_FROM"))) {
    const net::SocketHandle socket = net::Socket(net::SocketType::kDatagram);
    if (socket == net::kInvalidSocket) return Failed("socket");
    if (net::Bind(socket, net::MakeSocketAddress(source, 0)) == 0 &&
        net::SendTo(socket, discovery.data(), discovery.size(), net::MakeSocketAddress(target, 8956)) ==
            static_cast<int>(discovery.size())) {
      ++sent;
    }
    net::CloseSocket(socket);
  }
  Report("sent %d", sent);
  return true;
}

// Datagrams as fast as they go to the engine ports of RL_FLOOD_TO from every address of
// RL_FLOOD_FROM in turn (see flood_sender.h for what they hold), for RL_FLOOD_MS
// milliseconds or until standard input says "stop" or ends. With RL_FLOOD_CONNECTIONS
// set, meanwhile also a silent connection from each of those addresses, made again
// whenever the engine closed it, and every 20 ms a peer list of made-up recorders from
// the next of them. Reports "flooding" once started, then "flooded N LISTS".
bool Flood() {
  uint32_t target = 0;
  if (!net::ParseAddress(Setting("RL_FLOOD_TO"), &target)) return Failed("target");
  const std::vector<uint32_t> sources = flood_sender::ParseAddressList(Setting("RL_FLOOD_FROM"));
  const std::atomic<bool>& input = StopOnInput();
  // Whatever ends the flood (the time, the input, a sender that failed) sets this one flag.
  std::atomic<bool> stop{false};
  const flood_sender::Until until{.stop = &stop,
                                  .deadlineMs = platform::TickCount64() + std::stoul(Setting("RL_FLOOD_MS"))};
  std::atomic<uint64_t> sent{0};
  std::string failure;
  std::thread datagrams([&] {
    if (!flood_sender::FloodDatagrams(sources, net::MakeSocketAddress(target, 8956), until,
                                      platform::CurrentProcessId(), &sent, &failure)) {
      stop = true;
    }
  });
  flood_sender::ConnectionCounts connections;
  std::thread connector;
  if (!Setting("RL_FLOOD_CONNECTIONS").empty()) {
    connector = std::thread([&] {
      flood_sender::FloodConnections(net::MakeSocketAddress(target, 8955), sources, sources, 20, until, &connections);
    });
  }
  Report("flooding");
  while (!until.Reached() && !input.load()) platform::Sleep(20);
  stop = true;
  datagrams.join();
  if (connector.joinable()) connector.join();
  if (!failure.empty()) return Failed(failure.c_str());
  Report("flooded %llu %llu", static_cast<unsigned long long>(sent.load()),
         static_cast<unsigned long long>(connections.lists.load()));
  return true;
}

// Holds a connection from each address of RL_SQUAT_FROM to the engine port of
// RL_SQUAT_TO that never says a word, and makes it again whenever the engine closes it.
// Once all are held and old enough to give way (the engine lets a newcomer in at its
// limit only in place of one silent that long), a further connection from RL_SQUAT_HONEST
// names the engine arbitrator, as an honest peer would, and waits for its answer.
// Reports "holding" once every connection is up, "answer CMD MS" with the command the
// engine answered on that connection and how long that took (or "answer none"),
// "remade" once the silent ones were closed and made again as often as there are of
// them, and "squatted OPENED" when standard input says "stop" or ends.
bool Squat() {
  uint32_t target = 0;
  uint32_t honest = 0;
  if (!net::ParseAddress(Setting("RL_SQUAT_TO"), &target)) return Failed("target");
  if (!net::ParseAddress(Setting("RL_SQUAT_HONEST"), &honest)) return Failed("honest");
  const std::vector<uint32_t> sources = flood_sender::ParseAddressList(Setting("RL_SQUAT_FROM"));
  if (sources.empty()) return Failed("sources");
  const std::atomic<bool>& input = StopOnInput();
  std::atomic<bool> stop{false};
  constexpr uint32_t kSquatBoundMs = 120000;
  const flood_sender::Until until{.stop = &stop, .deadlineMs = platform::TickCount64() + kSquatBoundMs};
  flood_sender::ConnectionCounts counts;
  std::thread holder([&] {
    flood_sender::FloodConnections(net::MakeSocketAddress(target, 8955), sources, {}, 20, until, &counts);
  });
  auto finish = [&](bool ok, const char* what) {
    stop = true;
    holder.join();
    return ok ? true : Failed(what);
  };
  auto waitFor = [&](uint64_t opened, uint32_t boundMs) {
    const uint64_t deadline = platform::TickCount64() + boundMs;
    while (counts.silentOpened.load() < opened && platform::TickCount64() < deadline) platform::Sleep(10);
    return counts.silentOpened.load() >= opened;
  };
  if (!waitFor(sources.size(), 10000)) return finish(false, "hold");
  Report("holding");
  // The age is what is tested here, so it is waited out.
  platform::Sleep(peer_engine::timings::kEvictSilentAfterMs + 200);

  const net::SocketHandle seventh = net::Socket(net::SocketType::kStream);
  if (seventh == net::kInvalidSocket) return finish(false, "socket");
  const auto naming = peer_engine::EncodeShortCommand(peer_engine::P2P_CMD_YOURE_ARB);
  if (net::Bind(seventh, net::MakeSocketAddress(honest, 0)) != 0 ||
      net::Connect(seventh, net::MakeSocketAddress(target, 8955), 2000) != 0 ||
      net::Send(seventh, naming.data(), naming.size()) != static_cast<int>(naming.size())) {
    net::CloseSocket(seventh);
    return finish(false, "seventh");
  }
  const uint64_t named = platform::TickCount64();
  uint8_t answer[64] = {};
  int got = 0;
  if (net::WaitReadable(seventh, 10000) > 0) got = net::Recv(seventh, answer, sizeof answer);
  const auto answeredMs = static_cast<unsigned long long>(platform::TickCount64() - named);
  net::CloseSocket(seventh);
  // The envelope's command byte follows its eight-byte head.
  if (got > 8) {
    Report("answer %d %llu", answer[8], answeredMs);
  } else {
    Report("answer none");
  }

  if (waitFor(2 * sources.size(), 30000)) Report("remade");
  while (!until.Reached() && !input.load()) platform::Sleep(20);
  const unsigned long long opened = counts.silentOpened.load();
  finish(true, "");
  Report("squatted %llu", opened);
  return true;
}

bool RunRole(const std::string& role) {
  const auto colon = role.find(':');
  const std::string name = role.substr(0, colon);
  const uint16_t port =
      colon == std::string::npos ? 0 : static_cast<uint16_t>(std::stoul(role.substr(colon + 1)));
  if (name == "broadcast-receive") return BroadcastReceive(port);
  if (name == "broadcast-send") return BroadcastSend(port);
  if (name == "engine") return RunEngine();
  if (name == "spoof") return Spoof();
  if (name == "flood") return Flood();
  if (name == "squat") return Squat();
  return Failed("unknown role");
}

}  // namespace
}  // namespace peer_socket_binding

int main(int argc, char** argv) {
  const std::string role = peer_socket_binding::Setting(binding_test::kRoleSetting);
  if (!role.empty()) return peer_socket_binding::RunRole(role) ? 0 : 1;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
