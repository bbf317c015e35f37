#pragma once
// CNx5Peer: a record whose kind code is 5 or more, the family of this PC's own record.
// Its kind word carries the record's wire length in the high half, so readers that walk
// several records can step over one whose layout they do not fully know. The record
// remembers the kind word it was made with; Refresh keeps that kind code and puts the
// current wire length in the high half, and every operation that changes a length
// runs it.

#include "peer_records/ko_peer.h"

namespace peer_records {

class CNx5Peer final : public CKoPeer {
 public:
  // The local record is made with kind code 5; a received one with its kind word.
  explicit CNx5Peer(uint32_t kindWord = kLocalKindCode);

  void Refresh() override;
  bool CopyFrom(const CKoPeer& other) override;
  bool IsEqual(const CKoPeer& other) const override;
  std::u16string GetFirmwareText() const override;
  void SetName(std::u16string_view name) override;
  void SetHostName(std::string_view hostName) override;
  void SetText3(std::u16string_view text) override;
  std::size_t GetWireSize() const override;

  FirmwareText& Firmware() { return firmware_; }
  const FirmwareText& Firmware() const { return firmware_; }
  uint32_t RememberedKindWord() const { return rememberedKindWord_; }
  // Takes `kindWord` as the kind word to keep and runs Refresh.
  void Remember(uint32_t kindWord);

 protected:
  std::size_t ReadTexts(std::span<const uint8_t> bytes) override;
  std::size_t WriteTexts(std::span<uint8_t> out) const override;

 private:
  FirmwareText firmware_{};
  uint32_t rememberedKindWord_ = 0;
};

}  // namespace peer_records
