#pragma once
// The hostile senders of a LAN, written once for the loopback flood benchmark, the
// namespace benchmark and the namespace tests: datagrams to an engine's broadcast port
// as fast as they go, from many source addresses in turn, and TCP clients that hold
// connections open without a word or send peer lists of recorders that do not exist.
// Every loop ends at a flag or a deadline; the caller gives the addresses, which must be
// this machine's (on loopback any 127.x.y.z is).

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace flood_sender {

namespace net = platform::net;

// The dotted addresses of a comma-separated list, as the hostile roles take them from
// their settings (network byte order); a part that is no address is left out.
std::vector<uint32_t> ParseAddressList(const std::string& commaSeparated);

// When a flood ends: once `stop` is set or at `deadlineMs` (of platform::TickCount64),
// whichever comes first.
struct Until {
  const std::atomic<bool>* stop = nullptr;
  uint64_t deadlineMs = std::numeric_limits<uint64_t>::max();

  bool Reached() const;
};

// The datagrams a flood sends in turn: an arbitrator discovery, the start of a packet
// that declares 2000 bytes and never brings the rest, 700 bytes that would continue it,
// and 1400 bytes that are no packet at all (filled from `seed`).
std::vector<std::vector<uint8_t>> HostileDatagrams(uint32_t seed);

// Sends HostileDatagrams(seed) in turn, each from the next of `sources` (network byte
// order), to `target` until `until`; `sent` counts those the system took. False with
// `failure` set, before anything was sent, when a source cannot be bound.
bool FloodDatagrams(const std::vector<uint32_t>& sources, const net::SocketAddressV4& target, const Until& until,
                    uint32_t seed, std::atomic<uint64_t>* sent, std::string* failure);

// A peer-list message of the most records one message carries, made-up recorders at
// 10.x.y.z numbered from `first` on.
std::vector<uint8_t> MadeUpPeerList(uint32_t first);

struct ConnectionCounts {
  std::atomic<uint64_t> silentOpened{0};  // silent connections made, the first ones and those made again
  std::atomic<uint64_t> lists{0};         // peer lists sent whole
};

// Holds one connection from each of `silentSources` open that never says anything, and
// makes it again whenever the engine closed it; meanwhile, every `listPauseMs`, connects
// from the next of `listSources` and sends one MadeUpPeerList of recorders not sent
// before, then closes. Runs until `until`. A connection attempt waits a second at most.
void FloodConnections(const net::SocketAddressV4& target, const std::vector<uint32_t>& silentSources,
                      const std::vector<uint32_t>& listSources, uint32_t listPauseMs, const Until& until,
                      ConnectionCounts* counts);

}  // namespace flood_sender
