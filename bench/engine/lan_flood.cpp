// A hostile LAN against one engine, on loopback only: 240 senders (every one a loopback
// address of its own) flood the broadcast port with arbitrator discoveries, unfinished
// fragments and garbage; TCP clients keep connections open that never say anything, and
// others send peer lists of made-up recorders, 200 at a time, all different. It prints
// what the engine's bounds let through: its resident size before, at its peak and after
// the flood, the datagrams its queue dropped, the length of its list, the connections it
// held, and how long StopEngine took.
//
//   lan_flood [seconds]      (default 10)
//
// Discoveries that ask for an answer (DISC_PEER) are left out: on loopback the answer
// would be a connection to the engine itself.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "flood_sender.h"
#include "peer_engine/p2p_engine.h"
#include "peer_engine/peer_list_wire.h"
#include "platform/fault_injection.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/time.h"

namespace {

namespace net = platform::net;

constexpr uint32_t kSenders = 240;
constexpr uint32_t kSenderThreads = 2;
constexpr uint32_t kSilentClients = 8;

uint16_t FreePort(net::SocketType type) {
  const net::SocketHandle socket = net::Socket(type);
  uint16_t port = 0;
  net::SocketAddressV4 local{};
  if (net::Bind(socket, net::MakeSocketAddress(net::MakeAddress(127, 0, 0, 1), 0)) == 0 &&
      net::GetSockName(socket, &local) == 0) {
    port = net::NetworkToHost16(local.port);
  }
  net::CloseSocket(socket);
  return port;
}

// Sender thread `thread`'s share of the loopback addresses, one each: 127.0.1.10 on.
std::vector<uint32_t> SenderAddresses(uint32_t thread) {
  std::vector<uint32_t> addresses;
  for (uint32_t i = thread; i < kSenders; i += kSenderThreads) {
    addresses.push_back(net::MakeAddress(127, 0, static_cast<uint8_t>(1 + i / 200), static_cast<uint8_t>(10 + i % 200)));
  }
  return addresses;
}

// Silent connections from 127.0.2.10 on, peer lists from 127.0.3.10 to 127.0.3.209 in turn.
std::vector<uint32_t> ConnectionAddresses(uint8_t third, uint32_t count) {
  std::vector<uint32_t> addresses;
  for (uint32_t i = 0; i < count; ++i) addresses.push_back(net::MakeAddress(127, 0, third, static_cast<uint8_t>(10 + i)));
  return addresses;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t seconds = argc > 1 ? static_cast<uint32_t>(std::max(1, std::atoi(argv[1]))) : 10;
  if (net::StartSockets() != 0) {
    std::fprintf(stderr, "no sockets\n");
    return 1;
  }
  // The engine's own broadcasts go to 127.0.0.2 and come back from 127.0.0.1, its own
  // address, so it hears itself as itself and nothing leaves the machine.
  platform::testing::SetAddressTable(std::vector<net::AddressRow>{
      {net::MakeAddress(127, 0, 0, 2), net::MakeAddress(255, 255, 255, 255), 1}});
  const uint16_t tcpPort = FreePort(net::SocketType::kStream);
  const uint16_t udpPort = FreePort(net::SocketType::kDatagram);
  peer_engine::EngineOptions options;
  options.hostAddresses = [](std::vector<uint32_t>* addresses) {
    *addresses = {net::MakeAddress(127, 0, 0, 1)};
    return 0;
  };
  options.hostName = [](std::string* name) {
    *name = "flooded";
    return 0;
  };
  options.objectNameSuffix = "-lan-flood-" + std::to_string(std::random_device()());
  peer_engine::CP2PEngine* engine = peer_engine::CP2PEngine::Create(options);
  if (engine->StartEngine(tcpPort, udpPort, 0) != peer_engine::CP2PEngine::kStarted) {
    std::fprintf(stderr, "the engine did not start\n");
    engine->StopEngine();
    return 1;
  }
  platform::Sleep(500);
  const long before = platform::ResidentKilobytes();

  std::atomic<bool> stop{false};
  const flood_sender::Until until{.stop = &stop};
  std::atomic<uint64_t> datagrams{0};
  std::atomic<uint32_t> failedSenders{0};
  flood_sender::ConnectionCounts connections;
  std::vector<std::thread> flooders;
  for (uint32_t t = 0; t < kSenderThreads; ++t) {
    flooders.emplace_back([t, udpPort, &until, &datagrams, &failedSenders] {
      std::string failure;
      if (!flood_sender::FloodDatagrams(SenderAddresses(t), net::MakeSocketAddress(net::MakeAddress(127, 0, 0, 1), udpPort),
                                        until, t, &datagrams, &failure)) {
        std::fprintf(stderr, "sender %u: %s\n", t, failure.c_str());
        failedSenders.fetch_add(1);
      }
    });
  }
  flooders.emplace_back([tcpPort, &until, &connections] {
    flood_sender::FloodConnections(net::MakeSocketAddress(net::MakeAddress(127, 0, 0, 1), tcpPort),
                                   ConnectionAddresses(2, kSilentClients), ConnectionAddresses(3, 200), 20, until,
                                   &connections);
  });
  uint32_t mostConnections = 0;
  uint32_t longestList = 0;
  const uint64_t end = platform::TickCount64() + seconds * 1000ull;
  while (platform::TickCount64() < end) {
    platform::Sleep(100);
    mostConnections = std::max(mostConnections, engine->SocketItemCount());
    longestList = std::max(longestList, engine->Lists().PeerCount());
  }
  stop.store(true);
  for (auto& thread : flooders) thread.join();
  const long peak = platform::PeakResidentKilobytes();
  platform::Sleep(500);
  const long after = platform::ResidentKilobytes();
  const uint64_t dropped = engine->DroppedBroadcasts();

  const uint64_t stopStart = platform::TickCount64();
  engine->StopEngine();
  const double stopSeconds = static_cast<double>(platform::TickCount64() - stopStart) / 1000.0;

  std::printf("flood of %u s: %llu datagrams from %u senders, %llu peer lists of %zu recorders\n", seconds,
              static_cast<unsigned long long>(datagrams.load()), kSenders,
              static_cast<unsigned long long>(connections.lists.load()), peer_engine::kMaxPeerListRecords);
  std::printf("%-28s %10s\n", "figure", "value");
  std::printf("%-28s %10ld\n", "rss before kB", before);
  std::printf("%-28s %10ld\n", "peak rss kB", peak);
  std::printf("%-28s %10ld\n", "rss after kB", after);
  std::printf("%-28s %10llu\n", "datagrams dropped", static_cast<unsigned long long>(dropped));
  std::printf("%-28s %10u\n", "longest peer list", longestList);
  std::printf("%-28s %10u\n", "most connections held", mostConnections);
  std::printf("%-28s %10llu\n", "silent connections made", static_cast<unsigned long long>(connections.silentOpened.load()));
  std::printf("%-28s %10.2f\n", "StopEngine s", stopSeconds);
  platform::testing::SetAddressTable(std::nullopt);
  net::StopSockets();
  return failedSenders.load() == 0 ? 0 : 1;
}
