#pragma once
// CZyPeer: a record of the Zy family (kind word 0xFFFF0004), with a 13-unit firmware
// block after the texts. CVrnPeer derives from it and shares all of its operations, so
// a Zy record and a Vrn record copy into and compare with each other.

#include "peer_records/ko_peer.h"

namespace peer_records {

class CZyPeer : public CKoPeer {
 public:
  CZyPeer() : CKoPeer(kPeerFamilyZy) {}

  void Refresh() override {}
  bool CopyFrom(const CKoPeer& other) override;
  bool IsEqual(const CKoPeer& other) const override;
  // Firmware up to its first 0 unit, at most 13 units when it has none.
  std::u16string GetFirmwareText() const override;
  std::size_t GetWireSize() const override;

  FirmwareText& Firmware() { return firmware_; }
  const FirmwareText& Firmware() const { return firmware_; }

 protected:
  explicit CZyPeer(uint32_t peerFamily) : CKoPeer(peerFamily) {}

  std::size_t ReadTexts(std::span<const uint8_t> bytes) override;
  std::size_t WriteTexts(std::span<uint8_t> out) const override;

 private:
  FirmwareText firmware_{};
};

}  // namespace peer_records
