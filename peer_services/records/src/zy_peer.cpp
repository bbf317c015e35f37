/*
 * Handles records whose firmware block follows the three texts, for Zy and Vrn alike. The base
 * class reads or writes the header, then calls the text methods here, which place the firmware
 * right after the common texts.
 */
#include "peer_records/zy_peer.h"

#include "wire_bytes.h"

namespace peer_records {

bool CZyPeer::CopyFrom(const CKoPeer& other) {
  // A Vrn record is a CZyPeer as well, so the two families copy into each other.
  const auto* from = dynamic_cast<const CZyPeer*>(&other);
  if (from == nullptr) return false;
  if (from == this) return true;
  // The family is not copied, so a Vrn record filled from a Zy one remains Vrn.
  CopyCommonFrom(*from);
  firmware_ = from->firmware_;
  return true;
}

bool CZyPeer::IsEqual(const CKoPeer& other) const {
  const auto* with = dynamic_cast<const CZyPeer*>(&other);
  return with != nullptr && Details() == with->Details() && firmware_ == with->firmware_;
}

std::u16string CZyPeer::GetFirmwareText() const {
  std::size_t length = 0;
  while (length < firmware_.size() && firmware_[length] != 0) ++length;
  return std::u16string(firmware_.data(), length);
}

std::size_t CZyPeer::GetWireSize() const {
  return static_cast<std::size_t>(PeerWireSize(Details(), true));
}

std::size_t CZyPeer::ReadTexts(std::span<const uint8_t> bytes) {
  // With lengths 5, 0 and 0 the texts take 2 * (5 + 3) = 16 bytes, so the firmware is read from
  // offset 16 and 42 bytes are needed.
  const std::size_t common = static_cast<std::size_t>(PeerWireSize(Details(), false)) - kPeerHeaderSize;
  if (bytes.size() < common + kFirmwareWireSize) return 0;
  if (ReadCommonTexts(bytes) != common) return 0;
  detail::ReadUnits(bytes.data() + common, kFirmwareUnits, firmware_.data(), firmware_.size());
  return common + kFirmwareWireSize;
}

std::size_t CZyPeer::WriteTexts(std::span<uint8_t> out) const {
  const std::size_t common = WriteCommonTexts(out);
  // Zero can only mean failure, since three empty texts still take 6 bytes of terminators.
  if (common == 0 || out.size() < common + kFirmwareWireSize) return 0;
  detail::WriteUnits(out.data() + common, firmware_.data(), kFirmwareUnits);
  return common + kFirmwareWireSize;
}

}  // namespace peer_records
