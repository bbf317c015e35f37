// Spoofed discoveries: what one discovery sent in the name of an address where nobody is
// costs the engine that hears it, and how long that engine then takes to stop.
//
// Three hosts in network namespaces: the victim (a simulated recorder that has settled
// on its own), an honest newcomer, and a spoofer that sends discoveries from addresses
// it gives up right after, so that nobody answers there. Printed: the time the newcomer
// and the victim need to agree, without and with one spoofed discovery just before the
// newcomer starts; then the victim's stop time after a burst of spoofed discoveries from
// many such addresses.
//
//   spoofed_discovery [--peer-sim PATH] [--burst N]

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "netlab.h"
#include "peer_engine/envelope.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/time.h"

namespace {

namespace net = platform::net;
constexpr const char* kSpoofSetting = "RL_SPOOF_FROM";
constexpr const char* kTargetSetting = "RL_SPOOF_TO";
constexpr uint16_t kUdpPort = 8956;

// The spoofer, a copy of this program inside the spoofer's namespace: one discovery from
// each address of RL_SPOOF_FROM (comma separated) to RL_SPOOF_TO.
int Spoof(const std::string& from, const std::string& to) {
  uint32_t target = 0;
  if (!net::ParseAddress(to, &target)) return 1;
  const auto discovery = peer_engine::EncodeDiscovery(peer_engine::DISC_PEER);
  std::stringstream list(from);
  std::string text;
  int sent = 0;
  while (std::getline(list, text, ',')) {
    uint32_t source = 0;
    if (!net::ParseAddress(text, &source)) return 1;
    const net::SocketHandle socket = net::Socket(net::SocketType::kDatagram);
    if (socket == net::kInvalidSocket) return 1;
    if (net::Bind(socket, net::MakeSocketAddress(source, 0)) == 0 &&
        net::SendTo(socket, discovery.data(), discovery.size(), net::MakeSocketAddress(target, kUdpPort)) ==
            static_cast<int>(discovery.size())) {
      ++sent;
    }
    net::CloseSocket(socket);
  }
  std::printf("sent %d\n", sent);
  return 0;
}

std::string Prefix(const std::string& address) { return address.substr(0, address.rfind('.') + 1); }

// The interface of the spoofer's namespace, for `ip addr`.
const char* kDevice = "dev=$(ip -o -4 addr show | awk '$4 ~ /^10\\./ {print $2; exit}')";

// Sends discoveries from `count` addresses of the test subnet that nobody else has, then
// gives them up again: whoever answers them finds nobody there.
bool SpoofFrom(const netlab::Network& network, int spoofer, int victim, int count, int firstHost) {
  const std::string prefix = Prefix(network.hosts()[0].addressText);
  std::string adds = std::string(kDevice) + ";";
  std::string dels = std::string(kDevice) + ";";
  std::string from;
  for (int i = 0; i < count; ++i) {
    const std::string address = prefix + std::to_string(firstHost + i);
    adds += " ip addr add " + address + "/32 dev $dev || exit 1;";
    dels += " ip addr del " + address + "/32 dev $dev;";
    from += (i == 0 ? "" : ",") + address;
  }
  if (network.Shell(spoofer, adds) != 0) return false;
  auto child = network.Run(spoofer, {platform::CurrentExecutablePath()},
                           {{kSpoofSetting, from}, {kTargetSetting, network.hosts()[victim].addressText}});
  std::string line;
  const bool sent = child != nullptr && child->ReadLine(&line, 10000) && line == "sent " + std::to_string(count);
  if (child) {
    int status = 0;
    child->Wait(10000, &status);
  }
  network.Shell(spoofer, dels);
  return sent;
}

bool ReadUntil(platform::ChildProcess& child, const std::string& text, uint64_t deadline) {
  std::string line;
  while (platform::TickCount64() < deadline) {
    if (!child.ReadLine(&line, static_cast<uint32_t>(deadline - platform::TickCount64()))) return false;
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

struct Outcome {
  double agreedSeconds = -1;  // newcomer start to both settled with two peers
  double stopSeconds = -1;    // SIGTERM to "stopped"
};

Outcome Run(const std::string& peerSim, int spoofedBeforeNewcomer, int burst) {
  Outcome outcome;
  netlab::Options options;
  options.hosts = 3;
  std::string whyNot;
  auto network = netlab::Network::Create(options, &whyNot);
  if (network == nullptr) {
    std::fprintf(stderr, "no test network: %s\n", whyNot.c_str());
    return outcome;
  }
  auto victim = network->Run(0, {peerSim, "--kind", "ul", "--name", "victim", "--duration", "300"});
  // Alone, it settles by the orphan rule.
  if (victim == nullptr || !ReadUntil(*victim, "state STATE_MAIN_PEER peers 1", platform::TickCount64() + 60000)) {
    std::fprintf(stderr, "the victim did not settle alone\n");
    return outcome;
  }
  if (spoofedBeforeNewcomer > 0 && !SpoofFrom(*network, 2, 0, spoofedBeforeNewcomer, 100)) {
    std::fprintf(stderr, "spoofing failed\n");
    return outcome;
  }
  const uint64_t start = platform::TickCount64();
  auto newcomer = network->Run(1, {peerSim, "--kind", "zy", "--name", "newcomer", "--duration", "300"});
  const uint64_t deadline = start + 120000;
  if (newcomer != nullptr && ReadUntil(*newcomer, "state STATE_MAIN_PEER peers 2", deadline) &&
      ReadUntil(*victim, "peers 2", deadline)) {
    outcome.agreedSeconds = static_cast<double>(platform::TickCount64() - start) / 1000.0;
  }
  if (burst > 0) SpoofFrom(*network, 2, 0, burst, 120);
  const uint64_t stopping = platform::TickCount64();
  victim->Terminate();
  if (ReadUntil(*victim, "stopped", stopping + 120000)) {
    outcome.stopSeconds = static_cast<double>(platform::TickCount64() - stopping) / 1000.0;
  }
  int status = 0;
  victim->Wait(30000, &status);
  if (newcomer) {
    newcomer->Terminate();
    newcomer->Wait(30000, &status);
  }
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* from = std::getenv(kSpoofSetting)) {
    const char* to = std::getenv(kTargetSetting);
    return Spoof(from, to != nullptr ? to : "");
  }
  std::string peerSim = RL_PEER_SIM_PATH;
  int burst = 100;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--peer-sim") peerSim = argv[i + 1];
    if (option == "--burst") burst = std::atoi(argv[i + 1]);
  }
  std::printf("%22s  %16s  %28s\n", "spoofed before start", "agreed after s", "stop s after a burst of N");
  for (int spoofed : {0, 1}) {
    const Outcome outcome = Run(peerSim, spoofed, spoofed == 0 ? 0 : burst);
    std::printf("%22d  %16.1f  %28.1f\n", spoofed, outcome.agreedSeconds, outcome.stopSeconds);
    std::fflush(stdout);
  }
  return 0;
}
