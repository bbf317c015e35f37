// A hostile LAN in network namespaces: one engine (the victim) is flooded from a host
// that holds a couple of hundred addresses of the subnet, while two honest engines on
// the same network start and agree. Each run makes one network and uses it three times
// at the real timings, with fresh engines each time: the honest pair alone, beside the
// quiet victim and beside the flooded one, and prints the three side by side: the honest pair's time to agreement, the victim's resident size
// before, during and after the flood, the datagrams sent and dropped, the victim's list
// at the end and its StopEngine time after the flood. Needs root (network namespaces).
//
// Every engine and the flooder are copies of this program inside the namespaces, told
// their part by RL_HOSTILE_ROLE.

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "flood_sender.h"
#include "heard_list_text.h"
#include "netlab.h"
#include "peer_engine/p2p_engine.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/time.h"

namespace {

namespace net = platform::net;

constexpr const char* kRoleSetting = "RL_HOSTILE_ROLE";
constexpr const char* kFromSetting = "RL_HOSTILE_FROM";
constexpr const char* kToSetting = "RL_HOSTILE_TO";
constexpr const char* kThreadsSetting = "RL_HOSTILE_THREADS";
constexpr uint16_t kTcpPort = 8955;
constexpr uint16_t kUdpPort = 8956;
// The flooder's addresses: .20 on of the test subnet, where no host is.
constexpr int kFirstFloodHost = 20;
constexpr uint32_t kSilentClients = 8;
constexpr uint32_t kListPauseMs = 20;
// No child runs longer than this, whatever its parent does.
constexpr uint64_t kChildLifetimeMs = 600000;

std::atomic<bool> interrupted{false};
extern "C" void OnSignal(int) { interrupted.store(true); }

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// A child's stop flag: set when its standard input says "stop" or ends. A read of
// standard input cannot be interrupted, so the reader is let go.
const std::atomic<bool>& StopFromInput() {
  static std::atomic<bool> stop{false};
  std::thread([] {
    std::string line;
    while (std::getline(std::cin, line) && line != "stop") {
    }
    stop = true;
  }).detach();
  return stop;
}

// The engine part: the process's instance on the machine's real sockets. Says
// "started CODE", "settled N LIST" whenever it is settled with another list than it last
// said (or again after "unsettled"), "figures RSS-KB DROPPED PEERS" four times a second,
// and "stopped MS DROPPED PEERS PEAK-KB" once StopEngine returned.
int RunEngine() {
  const std::atomic<bool>& stop = StopFromInput();
  peer_engine::CP2PEngine* engine = peer_engine::CP2PEngine::GetInstance();
  if (engine == nullptr) return 1;
  const int code = engine->StartEngine(kTcpPort, kUdpPort, 0);
  Say("started " + std::to_string(code));
  const uint64_t deadline = platform::TickCount64() + kChildLifetimeMs;
  std::string lastSettled;
  uint64_t nextFigures = 0;
  while (code == peer_engine::CP2PEngine::kStarted && !stop.load() && platform::TickCount64() < deadline) {
    const bool settled = engine->mainState() == peer_engine::STATE_MAIN_PEER && !engine->reArbitrating();
    if (settled) {
      uint32_t count = 0;
      const std::string list = engine_report::HeardListText(*engine, &count);
      if (list != lastSettled) Say("settled " + std::to_string(count) + " " + list);
      lastSettled = list;
    } else if (!lastSettled.empty()) {
      Say("unsettled");
      lastSettled.clear();
    }
    if (platform::TickCount64() >= nextFigures) {
      nextFigures = platform::TickCount64() + 250;
      Say("figures " + std::to_string(platform::ResidentKilobytes()) + " " + std::to_string(engine->DroppedBroadcasts()) +
          " " + std::to_string(engine->Lists().PeerCount()));
    }
    platform::Sleep(50);
  }
  const uint64_t dropped = engine->DroppedBroadcasts();
  const uint32_t peers = engine->Lists().PeerCount();
  const uint64_t stopping = platform::TickCount64();
  engine->StopEngine();
  Say("stopped " + std::to_string(platform::TickCount64() - stopping) + " " + std::to_string(dropped) + " " +
      std::to_string(peers) + " " + std::to_string(platform::PeakResidentKilobytes()));
  return 0;
}

// The flooder part: datagrams from every address of RL_HOSTILE_FROM (shared out over
// RL_HOSTILE_THREADS sender threads) to the engine at RL_HOSTILE_TO, silent connections
// from the first few of them and peer lists from all of them in turn, until its standard
// input says "stop". Says "flooding" once it started and "flooded DATAGRAMS LISTS SILENT"
// at the end, or "failed WHAT".
int RunFlood() {
  const std::atomic<bool>& stop = StopFromInput();
  uint32_t target = 0;
  const std::vector<uint32_t> sources = flood_sender::ParseAddressList(Setting(kFromSetting));
  const int threads = std::max(1, std::atoi(Setting(kThreadsSetting).c_str()));
  if (!net::ParseAddress(Setting(kToSetting), &target) || sources.size() < kSilentClients) {
    Say("failed settings");
    return 1;
  }
  const flood_sender::Until until{.stop = &stop, .deadlineMs = platform::TickCount64() + kChildLifetimeMs};
  std::atomic<uint64_t> datagrams{0};
  std::atomic<int> failures{0};
  flood_sender::ConnectionCounts connections;
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    std::vector<uint32_t> share;
    for (size_t i = static_cast<size_t>(t); i < sources.size(); i += static_cast<size_t>(threads)) {
      share.push_back(sources[i]);
    }
    senders.emplace_back([share, t, target, &until, &datagrams, &failures] {
      std::string failure;
      if (!flood_sender::FloodDatagrams(share, net::MakeSocketAddress(target, kUdpPort), until,
                                        static_cast<uint32_t>(t), &datagrams, &failure)) {
        Say("failed " + failure);
        failures.fetch_add(1);
      }
    });
  }
  const std::vector<uint32_t> silent(sources.begin(), sources.begin() + kSilentClients);
  senders.emplace_back([&] {
    flood_sender::FloodConnections(net::MakeSocketAddress(target, kTcpPort), silent, sources, kListPauseMs, until,
                                   &connections);
  });
  Say("flooding");
  for (auto& sender : senders) sender.join();
  Say("flooded " + std::to_string(datagrams.load()) + " " + std::to_string(connections.lists.load()) + " " +
      std::to_string(connections.silentOpened.load()));
  return failures.load() == 0 ? 0 : 1;
}

// ---- The parent ----

// One child and what it last said.
struct Child {
  std::unique_ptr<platform::ChildProcess> process;
  bool started = false;
  int startCode = -1;
  bool settled = false;
  uint32_t settledCount = 0;
  std::string settledList;
  long rssKb = 0;
  uint64_t dropped = 0;
  uint32_t peers = 0;
  bool stopped = false;
  double stopSeconds = -1;
  long peakKb = 0;
  bool flooding = false;
  bool flooded = false;
  unsigned long long datagrams = 0, lists = 0, silentOpened = 0;
  std::string failure;

  // Reads what it said meanwhile; `onFigures` sees every resident size it reported.
  template <typename OnFigures>
  void Poll(uint32_t timeoutMs, OnFigures onFigures) {
    std::string line;
    while (process && process->ReadLine(&line, timeoutMs)) {
      timeoutMs = 1;
      std::istringstream words(line);
      std::string word;
      words >> word;
      if (word == "started") {
        words >> startCode;
        started = true;
      } else if (word == "settled") {
        words >> settledCount >> settledList;
        if (settledCount == 0) settledList.clear();
        settled = true;
      } else if (word == "unsettled") {
        settled = false;
      } else if (word == "figures") {
        words >> rssKb >> dropped >> peers;
        onFigures(rssKb);
      } else if (word == "stopped") {
        unsigned long long ms = 0;
        words >> ms >> dropped >> peers >> peakKb;
        stopSeconds = static_cast<double>(ms) / 1000.0;
        stopped = true;
      } else if (word == "flooding") {
        flooding = true;
      } else if (word == "flooded") {
        words >> datagrams >> lists >> silentOpened;
        flooded = true;
      } else if (word == "failed") {
        std::getline(words, failure);
      }
    }
  }
  void Poll(uint32_t timeoutMs) {
    Poll(timeoutMs, [](long) {});
  }

  // Asks it to stop and waits (bounded) until it said `done` and ended.
  void Stop(bool Child::*done, uint32_t timeoutMs) {
    if (!process) return;
    process->Write("stop\n");
    process->CloseInput();
    const uint64_t deadline = platform::TickCount64() + timeoutMs;
    int status = 0;
    // A child that ended (one that Ctrl-C reached too) has said all it will.
    while (!(this->*done) && platform::TickCount64() < deadline && !process->Wait(0, &status)) {
      Poll(100);
      if (!(this->*done)) platform::Sleep(20);
    }
    Poll(1);
    if (!process->Wait(10000, &status)) {
      process->Kill();
      process->Wait(5000, &status);
    }
  }
};

bool Contains(const std::string& list, const std::string& address) {
  return ("," + list + ",").find("," + address + ",") != std::string::npos;
}

struct Phase {
  bool ok = false;
  std::string whyNot;
  double agreedSeconds = -1;
  uint32_t honestList = 0;
  bool victimInHonestList = false;
  long rssBeforeKb = 0, rssDuringKb = 0, rssAfterKb = 0;
  unsigned long long datagrams = 0, lists = 0, silentOpened = 0;
  uint64_t dropped = 0;
  uint32_t victimList = 0;
  double victimStopSeconds = -1;
};

struct Settings {
  int runs = 1;
  int floodHosts = 200;
  int threads = 3;
  uint32_t preRollMs = 3000;
  uint32_t agreeBoundMs = 120000;
  uint32_t afterMs = 3000;
};

std::unique_ptr<platform::ChildProcess> RunPart(const netlab::Network& network, int host,
                                                platform::ChildProcess::Environment settings) {
  return network.Run(host, {platform::CurrentExecutablePath()}, settings);
}

// Waits (bounded, and cut short by an interrupt) until `done` holds, polling everyone.
template <typename Done>
bool PollUntil(std::vector<Child*> children, uint64_t deadline, Done done, long* rssMax) {
  while (platform::TickCount64() < deadline && !interrupted.load()) {
    // Children that ended answer at once; this keeps the loop from spinning on them.
    const uint64_t round = platform::TickCount64();
    for (Child* child : children) {
      child->Poll(20, [rssMax, child, &children](long kb) {
        if (child == children.front()) *rssMax = std::max(*rssMax, kb);
      });
    }
    if (done()) return true;
    if (platform::TickCount64() - round < 10) platform::Sleep(10);
  }
  return false;
}

// Who is on the network besides the honest pair: nobody, the victim, the victim and its
// flooder.
enum class Mode { kAlone, kQuiet, kFlooded };

// One phase on `network`: hosts 0 (the victim), 1 and 2 (the honest pair), 3 (the
// flooder).
Phase RunPhase(const netlab::Network& network, const Settings& settings, const std::string& floodFrom, Mode mode) {
  Phase phase;
  const bool flood = mode == Mode::kFlooded;
  const auto& hosts = network.hosts();
  Child victim, first, second, flooder;
  std::vector<Child*> everyone = {&victim, &first, &second, &flooder};
  auto finish = [&](const std::string& whyNot) {
    phase.whyNot = interrupted.load() ? "interrupted" : whyNot;
    flooder.Stop(&Child::flooded, 10000);
    for (Child* engine : {&first, &second, &victim}) engine->Stop(&Child::stopped, 30000);
    return phase;
  };

  long* before = &phase.rssBeforeKb;
  long* during = &phase.rssDuringKb;
  if (mode != Mode::kAlone) {
    victim.process = RunPart(network, 0, {{kRoleSetting, "engine"}});
    if (!victim.process) return finish("the victim did not start");
    // Alone, it settles by the orphan rule after half a minute of silence.
    if (!PollUntil(everyone, platform::TickCount64() + 90000, [&] { return victim.settled; }, before)) {
      return finish("the victim did not settle alone (started " + std::to_string(victim.startCode) + ")");
    }
  }
  if (flood) {
    flooder.process = RunPart(network, 3,
                              {{kRoleSetting, "flood"},
                               {kFromSetting, floodFrom},
                               {kToSetting, hosts[0].addressText},
                               {kThreadsSetting, std::to_string(settings.threads)}});
    if (!flooder.process) return finish("the flooder did not start");
    if (!PollUntil(everyone, platform::TickCount64() + 10000, [&] { return flooder.flooding; }, before)) {
      return finish("the flooder did not flood: " + flooder.failure);
    }
  }
  // The victim is under the flood before the honest engines start.
  if (flood) PollUntil(everyone, platform::TickCount64() + settings.preRollMs, [] { return false; }, during);

  const uint64_t begin = platform::TickCount64();
  first.process = RunPart(network, 1, {{kRoleSetting, "engine"}});
  PollUntil(everyone, platform::TickCount64() + 500, [] { return false; }, during);
  second.process = RunPart(network, 2, {{kRoleSetting, "engine"}});
  if (!first.process || !second.process) return finish("an honest engine did not start");
  auto agreed = [&] {
    return first.settled && second.settled && first.settledList == second.settledList &&
           Contains(first.settledList, hosts[1].addressText) && Contains(first.settledList, hosts[2].addressText);
  };
  if (!PollUntil(everyone, begin + settings.agreeBoundMs, agreed, during)) {
    return finish("the honest pair did not agree within " + std::to_string(settings.agreeBoundMs / 1000) +
                  " s (lists " + std::to_string(first.settledCount) + " and " + std::to_string(second.settledCount) +
                  ")");
  }
  phase.agreedSeconds = static_cast<double>(platform::TickCount64() - begin) / 1000.0;
  phase.honestList = first.settledCount;
  phase.victimInHonestList = Contains(first.settledList, hosts[0].addressText);

  if (flood) {
    flooder.Stop(&Child::flooded, 30000);
    phase.datagrams = flooder.datagrams;
    phase.lists = flooder.lists;
    phase.silentOpened = flooder.silentOpened;
    if (!flooder.flooded) return finish("the flooder did not end: " + flooder.failure);
    if (!flooder.failure.empty()) return finish("the flooder failed: " + flooder.failure);
  }
  if (mode != Mode::kAlone) {
    long* after = &phase.rssAfterKb;
    PollUntil(everyone, platform::TickCount64() + settings.afterMs, [] { return false; }, after);
    phase.victimList = victim.peers;
    victim.Stop(&Child::stopped, 60000);
    if (!victim.stopped) return finish("the victim did not stop within a minute");
    phase.victimStopSeconds = victim.stopSeconds;
    phase.dropped = victim.dropped;
  }
  first.Stop(&Child::stopped, 30000);
  second.Stop(&Child::stopped, 30000);
  phase.ok = !interrupted.load();
  if (interrupted.load()) phase.whyNot = "interrupted";
  return phase;
}

std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return value < 0 ? "-" : text;
}

void PrintRun(int run, const Settings& settings, const Phase (&phases)[3]) {
  std::printf("run %d: victim, two honest engines and a flooder with %d addresses (%d sender threads), real timings\n",
              run, settings.floodHosts, settings.threads);
  const Phase& alone = phases[0];
  const Phase& quiet = phases[1];
  const Phase& flooded = phases[2];
  auto row = [](const char* what, const std::string& a, const std::string& b, const std::string& c) {
    std::printf("  %-36s %11s %11s %11s\n", what, a.c_str(), b.c_str(), c.c_str());
  };
  auto number = [](unsigned long long value) { return std::to_string(value); };
  auto list = [](const Phase& phase) {
    return std::to_string(phase.honestList) + (phase.victimInHonestList ? " (+v)" : "");
  };
  row("figure", "no victim", "quiet", "flooded");
  row("honest pair agreed after s", Seconds(alone.agreedSeconds), Seconds(quiet.agreedSeconds),
      Seconds(flooded.agreedSeconds));
  row("honest pair's list", list(alone), list(quiet), list(flooded));
  row("victim rss kB, peak before", "-", number(quiet.rssBeforeKb), number(flooded.rssBeforeKb));
  row("victim rss kB, peak during", "-", number(quiet.rssDuringKb), number(flooded.rssDuringKb));
  row("victim rss kB, peak after", "-", number(quiet.rssAfterKb), number(flooded.rssAfterKb));
  row("datagrams sent", "-", number(quiet.datagrams), number(flooded.datagrams));
  row("datagrams dropped by the victim", "-", number(quiet.dropped), number(flooded.dropped));
  row("peer lists of 200 made-up sent", "-", number(quiet.lists), number(flooded.lists));
  row("silent connections made", "-", number(quiet.silentOpened), number(flooded.silentOpened));
  row("victim's list at the end", "-", number(quiet.victimList), number(flooded.victimList));
  row("victim StopEngine s", "-", Seconds(quiet.victimStopSeconds), Seconds(flooded.victimStopSeconds));
  const char* names[] = {"no victim", "quiet", "flooded"};
  for (int index = 0; index < 3; ++index) {
    if (!phases[index].ok) std::printf("  %s: %s\n", names[index], phases[index].whyNot.c_str());
  }
  std::fflush(stdout);
}

constexpr const char* kHelp =
    "usage: hostile_lan [--runs N] [--flood-hosts N] [--threads N]\n"
    "\n"
    "Floods one peer engine (the victim) on a test network of network namespaces while two\n"
    "honest engines on the same network start and agree one list. A flooder host holds\n"
    "N addresses of the subnet (--flood-hosts, default 200, at most 230) and sends from\n"
    "all of them in turn, over --threads sender threads (default 3): arbitrator\n"
    "discoveries, the starts of packets that never end, their continuations and garbage\n"
    "datagrams to the victim's broadcast port; meanwhile it holds eight silent TCP\n"
    "connections to the victim and sends it a peer list of 200 made-up recorders every\n"
    "20 ms, each time from the next address.\n"
    "\n"
    "Each run makes one network and uses it three times at the real timings, with fresh\n"
    "engines each time: the honest pair alone (no victim), beside the victim (quiet), and\n"
    "beside the victim under the flood (flooded). The victim first settles alone; the flood\n"
    "starts 3 s before the honest engines (started 0.5 s apart) and lasts until they agree.\n"
    "Printed per run, side by side: the pair's time to agreement and its list ((+v): the\n"
    "victim is in it),\n"
    "the victim's peak resident size before the flood, during it and in the 3 s after, the\n"
    "datagrams sent and those the victim's queue dropped, the lists and connections sent,\n"
    "the victim's list at the end and its StopEngine time. A run takes about three minutes.\n"
    "\n"
    "Needs root and iproute2; every namespace is removed again on every way out, Ctrl-C\n"
    "included. Exit status 0 when every phase completed, 1 otherwise, 64 for a usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  const std::string role = Setting(kRoleSetting);
  if (!role.empty()) {
    if (net::StartSockets() != 0) return 1;
    if (role == "engine") return RunEngine();
    if (role == "flood") return RunFlood();
    return 1;
  }
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    int* target = option == "--runs"          ? &settings.runs
                  : option == "--flood-hosts" ? &settings.floodHosts
                  : option == "--threads"     ? &settings.threads
                                              : nullptr;
    if (target == nullptr || i + 1 >= argc) {
      std::fputs(kHelp, stderr);
      return 64;
    }
    *target = std::atoi(argv[++i]);
  }
  if (settings.runs < 1 || settings.runs > 20 || settings.floodHosts < static_cast<int>(kSilentClients) ||
      settings.floodHosts > 230 || settings.threads < 1 || settings.threads > 16) {
    std::fputs(kHelp, stderr);
    return 64;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  bool allOk = true;
  for (int run = 1; run <= settings.runs && !interrupted.load(); ++run) {
    std::string whyNot;
    auto network = netlab::Network::Create({.hosts = 4}, &whyNot);
    if (network == nullptr) {
      std::fprintf(stderr, "no test network: %s\n", whyNot.c_str());
      return 1;
    }
    const std::string& any = network->hosts()[0].addressText;
    const std::string prefix = any.substr(0, any.rfind('.') + 1);
    std::string adds = "dev=$(ip -o -4 addr show | awk '$4 ~ /^10\\./ {print $2; exit}') || exit 1;";
    std::string from;
    for (int i = 0; i < settings.floodHosts; ++i) {
      const std::string address = prefix + std::to_string(kFirstFloodHost + i);
      adds += " ip addr add " + address + "/32 dev $dev || exit 1;";
      from += (from.empty() ? "" : ",") + address;
    }
    if (network->Shell(3, adds) != 0) {
      std::fprintf(stderr, "cannot give the flooder its addresses\n");
      return 1;
    }
    Phase phases[3];
    const Mode modes[] = {Mode::kAlone, Mode::kQuiet, Mode::kFlooded};
    for (int index = 0; index < 3; ++index) {
      phases[index] = interrupted.load() ? Phase{.whyNot = "interrupted"} : RunPhase(*network, settings, from, modes[index]);
      allOk = allOk && phases[index].ok;
    }
    PrintRun(run, settings, phases);
  }
  return allOk && !interrupted.load() ? 0 : 1;
}
