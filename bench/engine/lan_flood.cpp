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

#include "peer_engine/envelope.h"
#include "peer_engine/p2p_engine.h"
#include "peer_engine/peer_list_wire.h"
#include "peer_records/ul_peer.h"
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

// The datagrams of one sender thread, in turn: a discovery, the start of a packet whose
// end never comes, its continuation now and then, and bytes that are no packet at all.
void FloodBroadcasts(uint32_t thread, uint16_t udpPort, const std::atomic<bool>& stop, std::atomic<uint64_t>* sent) {
  std::vector<net::SocketHandle> sockets;
  for (uint32_t i = thread; i < kSenders; i += kSenderThreads) {
    const net::SocketHandle socket = net::Socket(net::SocketType::kDatagram);
    const uint32_t address = net::MakeAddress(127, 0, static_cast<uint8_t>(1 + i / 200), static_cast<uint8_t>(10 + i % 200));
    if (net::Bind(socket, net::MakeSocketAddress(address, 0)) == 0) {
      sockets.push_back(socket);
    } else {
      net::CloseSocket(socket);
    }
  }
  const auto packet = peer_engine::EncodeDiscovery(peer_engine::DISC_ARB);
  const std::vector<uint8_t> discovery(packet.begin(), packet.end());
  std::vector<uint8_t> fragment = discovery;
  fragment[2] = 0xD0;  // declares 2000 bytes
  fragment[3] = 0x07;
  fragment.resize(600, 0x55);
  const std::vector<uint8_t> continuation(700, 0x66);
  std::vector<uint8_t> garbage(1400);
  std::minstd_rand random(thread + 1);
  for (auto& byte : garbage) byte = static_cast<uint8_t>(random());
  garbage[0] = 0;
  const std::vector<uint8_t>* kinds[] = {&discovery, &fragment, &continuation, &garbage};
  const net::SocketAddressV4 engine = net::MakeSocketAddress(net::MakeAddress(127, 0, 0, 1), udpPort);
  uint64_t count = 0;
  while (!stop.load() && !sockets.empty()) {
    const std::vector<uint8_t>& datagram = *kinds[count % 4];
    if (net::SendTo(sockets[count % sockets.size()], datagram.data(), datagram.size(), engine) > 0) sent->fetch_add(1);
    ++count;
  }
  for (net::SocketHandle socket : sockets) net::CloseSocket(socket);
}

// A peer-list message of 200 made-up recorders, numbered from `first`.
std::vector<uint8_t> FakeList(uint32_t first) {
  std::vector<std::unique_ptr<peer_records::CKoPeer>> owned;
  std::vector<const peer_records::CKoPeer*> records;
  for (uint32_t n = first; n < first + peer_engine::kMaxPeerListRecords; ++n) {
    auto record = std::make_unique<peer_records::CUlPeer>();
    record->Details().KindWord = peer_records::kKindWordUl;
    record->Details().DeviceTypeCode = 7;
    record->Details().Address = net::MakeAddress(10, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                                                 static_cast<uint8_t>(n));
    record->Details().SerialNumber = n;
    record->SetName(u"fake");
    records.push_back(record.get());
    owned.push_back(std::move(record));
  }
  return peer_engine::EncodeMessage(peer_engine::EncodePeerListPayload(records));
}

// Connections that say nothing, opened again whenever the engine closed them, and
// connections that each send one list of new recorders.
void FloodConnections(uint16_t tcpPort, const std::atomic<bool>& stop, std::atomic<uint64_t>* lists) {
  const net::SocketAddressV4 engine = net::MakeSocketAddress(net::MakeAddress(127, 0, 0, 1), tcpPort);
  auto connectFrom = [&engine](uint32_t source) {
    net::SocketHandle socket = net::Socket(net::SocketType::kStream);
    if (net::Bind(socket, net::MakeSocketAddress(source, 0)) != 0 || net::Connect(socket, engine) != 0) {
      net::CloseSocket(socket);
      return net::kInvalidSocket;
    }
    return socket;
  };
  std::vector<net::SocketHandle> silent(kSilentClients, net::kInvalidSocket);
  uint32_t next = 1;
  uint32_t round = 0;
  while (!stop.load()) {
    for (uint32_t i = 0; i < kSilentClients; ++i) {
      // A closed one shows as readable with nothing to read.
      char byte = 0;
      if (silent[i] != net::kInvalidSocket && net::WaitReadable(silent[i], 0) > 0 && net::Recv(silent[i], &byte, 1) <= 0) {
        net::CloseSocket(silent[i]);
        silent[i] = net::kInvalidSocket;
      }
      if (silent[i] == net::kInvalidSocket) silent[i] = connectFrom(net::MakeAddress(127, 0, 2, static_cast<uint8_t>(10 + i)));
    }
    const uint32_t source = net::MakeAddress(127, 0, 3, static_cast<uint8_t>(10 + round++ % 200));
    const net::SocketHandle sender = connectFrom(source);
    if (sender != net::kInvalidSocket) {
      const std::vector<uint8_t> list = FakeList(next);
      next += peer_engine::kMaxPeerListRecords;
      if (net::Send(sender, list.data(), list.size()) == static_cast<int>(list.size())) lists->fetch_add(1);
      net::CloseSocket(sender);
    }
    platform::Sleep(20);
  }
  for (net::SocketHandle socket : silent) {
    if (socket != net::kInvalidSocket) net::CloseSocket(socket);
  }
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
  std::atomic<uint64_t> datagrams{0};
  std::atomic<uint64_t> lists{0};
  std::vector<std::thread> flooders;
  for (uint32_t t = 0; t < kSenderThreads; ++t) {
    flooders.emplace_back(FloodBroadcasts, t, udpPort, std::cref(stop), &datagrams);
  }
  flooders.emplace_back(FloodConnections, tcpPort, std::cref(stop), &lists);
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
              static_cast<unsigned long long>(lists.load()), peer_engine::kMaxPeerListRecords);
  std::printf("%-28s %10s\n", "figure", "value");
  std::printf("%-28s %10ld\n", "rss before kB", before);
  std::printf("%-28s %10ld\n", "peak rss kB", peak);
  std::printf("%-28s %10ld\n", "rss after kB", after);
  std::printf("%-28s %10llu\n", "datagrams dropped", static_cast<unsigned long long>(dropped));
  std::printf("%-28s %10u\n", "longest peer list", longestList);
  std::printf("%-28s %10u\n", "most connections held", mostConnections);
  std::printf("%-28s %10.2f\n", "StopEngine s", stopSeconds);
  platform::testing::SetAddressTable(std::nullopt);
  net::StopSockets();
  return 0;
}
