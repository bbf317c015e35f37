#pragma once
// Records for the engine tests.

#include <atomic>
#include <memory>
#include <random>
#include <string>

#include "peer_records/nx5_peer.h"
#include "peer_records/ul_peer.h"
#include "peer_records/zy_peer.h"

namespace peer_engine::test {

// 10.0.x.y in network order, x.y from `n`.
inline uint32_t AddressOf(uint32_t n) {
  const uint8_t octets[4] = {10, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  uint32_t address = 0;
  for (int i = 3; i >= 0; --i) address = (address << 8) | octets[i];
  return address;
}

inline std::unique_ptr<peer_records::CKoPeer> UlRecord(uint32_t address, const std::u16string& name,
                                                       uint32_t serial = 1) {
  auto record = std::make_unique<peer_records::CUlPeer>();
  record->Details().KindWord = peer_records::kKindWordUl;
  record->Details().DeviceTypeCode = 7;
  record->Details().Address = address;
  record->Details().SerialNumber = serial;
  record->SetName(name);
  return record;
}

inline std::unique_ptr<peer_records::CNx5Peer> Nx5Record(uint32_t address, const std::string& host) {
  auto record = std::make_unique<peer_records::CNx5Peer>();
  record->Details().Address = address;
  record->SetHostName(host);
  return record;
}

// A suffix for named objects that no other engine of this or another test process
// uses: the single-instance name is machine-wide.
inline std::string UniqueObjectSuffix() {
  static const std::string processTag = std::to_string(std::random_device{}());
  static std::atomic<int> counter{0};
  return "-" + processTag + "-" + std::to_string(++counter);
}

}  // namespace peer_engine::test
