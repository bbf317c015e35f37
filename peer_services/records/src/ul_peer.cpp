/*
 * Handles records that end after the three texts, so reading and writing go straight to the shared
 * text helpers.
 */
#include "peer_records/ul_peer.h"

namespace peer_records {

bool CUlPeer::CopyFrom(const CKoPeer& other) {
  const auto* from = dynamic_cast<const CUlPeer*>(&other);
  if (from == nullptr) return false;
  if (from == this) return true;
  CopyCommonFrom(*from);
  // CopyCommonFrom leaves ShortFirmware alone, but a Ul record's firmware text comes from it.
  Details().ShortFirmware = from->Details().ShortFirmware;
  return true;
}

bool CUlPeer::IsEqual(const CKoPeer& other) const {
  const auto* with = dynamic_cast<const CUlPeer*>(&other);
  return with != nullptr && Details() == with->Details();
}

std::size_t CUlPeer::ReadTexts(std::span<const uint8_t> bytes) { return ReadCommonTexts(bytes); }

std::size_t CUlPeer::WriteTexts(std::span<uint8_t> out) const { return WriteCommonTexts(out); }

}  // namespace peer_records
