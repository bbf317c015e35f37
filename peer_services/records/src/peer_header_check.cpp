/*
 * Judges a header in two steps: construction decodes it and tests the three text lengths, then
 * IsAcceptable adds the kind test. Repeated calls agree because the stored header does not change.
 */
#include "peer_records/peer_header_check.h"

namespace peer_records {

PeerHeaderCheck::PeerHeaderCheck(std::span<const uint8_t> bytes) {
  if (!DecodePeerHeader(bytes, &header_)) return;
  acceptable_ = header_.Text3Length < kPeerTextLengthLimit &&
                header_.NameLength < kPeerTextLengthLimit &&
                header_.HostNameLength < kPeerTextLengthLimit;
}

bool PeerHeaderCheck::IsAcceptable() {
  if (!acceptable_) return false;
  acceptable_ = header_.KindWord == kKindWordZy || header_.KindWord == kKindWordUl ||
                header_.KindCode() >= kFirstNx5KindCode;
  return acceptable_;
}

}  // namespace peer_records
