#pragma once
// CUlPeer: a record of the Ul family (kind word 0xFFFF0003), without a firmware block;
// its firmware version is the two units of ShortFirmware in the header.

#include "peer_records/ko_peer.h"

namespace peer_records {

class CUlPeer final : public CKoPeer {
 public:
  CUlPeer() : CKoPeer(kPeerFamilyUl) {}

  void Refresh() override {}
  bool CopyFrom(const CKoPeer& other) override;
  bool IsEqual(const CKoPeer& other) const override;

 protected:
  std::size_t ReadTexts(std::span<const uint8_t> bytes) override;
  std::size_t WriteTexts(std::span<uint8_t> out) const override;
};

}  // namespace peer_records
