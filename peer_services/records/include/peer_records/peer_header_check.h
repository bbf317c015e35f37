#pragma once
// PeerHeaderCheck: the verdict on a received record header, made before any record is
// built from it. It keeps its own copy of the 42 header bytes, so the factory decides
// from exactly what was checked.

#include <cstdint>
#include <span>

#include "peer_records/peer_details.h"

namespace peer_records {

class PeerHeaderCheck {
 public:
  // No header: never acceptable.
  PeerHeaderCheck() = default;
  // The first 42 of `bytes`; fewer bytes than that are not acceptable. Each text length
  // must be below 33.
  explicit PeerHeaderCheck(std::span<const uint8_t> bytes);

  // The final verdict: also refuses a kind word that is neither Ul nor Zy and has a
  // kind code below 5. Once false it stays false.
  bool IsAcceptable();

  const PeerHeader& Header() const { return header_; }

 private:
  PeerHeader header_{};
  bool acceptable_ = false;
};

}  // namespace peer_records
