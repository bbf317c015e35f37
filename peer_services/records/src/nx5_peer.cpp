/*
 * Keeps the upper half of an Nx5 kind word equal to the record's wire size, while the lower 16
 * bits hold its kind code. Setters, copying and reading end with Refresh, directly or through
 * Remember, so the size is rewritten after the texts change. Code that edits lengths through
 * Details() has to call Refresh itself.
 */
#include "peer_records/nx5_peer.h"

#include "wire_bytes.h"

namespace peer_records {

CNx5Peer::CNx5Peer(uint32_t kindWord) : CKoPeer(kPeerFamilyNx5) { Remember(kindWord); }

void CNx5Peer::Remember(uint32_t kindWord) {
  rememberedKindWord_ = kindWord;
  Refresh();
}

// With a 3-unit name and two empty texts the size is 42 + 2 * (3 + 3) + 26 = 80, so kind code 5
// gives the kind word 0x00500005.
void CNx5Peer::Refresh() {
  const auto size = static_cast<uint32_t>(GetWireSize());
  rememberedKindWord_ = (rememberedKindWord_ & 0xFFFFu) | (size << 16);
  Details().KindWord = rememberedKindWord_;
}

bool CNx5Peer::CopyFrom(const CKoPeer& other) {
  // The cast refuses records of other classes before anything is changed.
  const auto* from = dynamic_cast<const CNx5Peer*>(&other);
  if (from == nullptr) return false;
  if (from == this) return true;
  CopyCommonFrom(*from);
  firmware_ = from->firmware_;
  // The copied kind word is replaced by this record's own kind code and new length.
  Refresh();
  return true;
}

bool CNx5Peer::IsEqual(const CKoPeer& other) const {
  const auto* with = dynamic_cast<const CNx5Peer*>(&other);
  return with != nullptr && Details() == with->Details() && firmware_ == with->firmware_;
}

std::u16string CNx5Peer::GetFirmwareText() const {
  std::size_t length = 0;
  while (length < firmware_.size() && firmware_[length] != 0) ++length;
  return std::u16string(firmware_.data(), length);
}

void CNx5Peer::SetName(std::u16string_view name) {
  CKoPeer::SetName(name);
  Refresh();
}

void CNx5Peer::SetHostName(std::string_view hostName) {
  CKoPeer::SetHostName(hostName);
  Refresh();
}

void CNx5Peer::SetText3(std::u16string_view text) {
  CKoPeer::SetText3(text);
  Refresh();
}

std::size_t CNx5Peer::GetWireSize() const {
  return static_cast<std::size_t>(PeerWireSize(Details(), true));
}

std::size_t CNx5Peer::ReadTexts(std::span<const uint8_t> bytes) {
  // The firmware block starts right after the texts, whose size follows from the header lengths
  // that ReadFrom has just stored.
  const std::size_t common = static_cast<std::size_t>(PeerWireSize(Details(), false)) - kPeerHeaderSize;
  if (bytes.size() < common + kFirmwareWireSize) return 0;
  if (ReadCommonTexts(bytes) != common) return 0;
  detail::ReadUnits(bytes.data() + common, kFirmwareUnits, firmware_.data(), firmware_.size());
  // The sender's declared length is not kept: the record describes what was read.
  Remember(Details().KindWord);
  return common + kFirmwareWireSize;
}

std::size_t CNx5Peer::WriteTexts(std::span<uint8_t> out) const {
  const std::size_t common = WriteCommonTexts(out);
  if (common == 0 || out.size() < common + kFirmwareWireSize) return 0;
  detail::WriteUnits(out.data() + common, firmware_.data(), kFirmwareUnits);
  return common + kFirmwareWireSize;
}

}  // namespace peer_records
