#pragma once
// Making records: from received bytes, and as copies that leave the engine's lists.
// The caller owns every record it gets back.

#include <cstdint>
#include <memory>
#include <span>

#include "peer_records/ko_peer.h"
#include "peer_records/peer_header_check.h"

namespace peer_records {

// Builds the record of the right class for the header held by `check` and reads it from
// `bytes`, which start at the same record's first byte. Null when the check is not
// acceptable, the kind matches no family, the record does not fit in `bytes` or
// announces a text longer than its field, or memory is short.
std::unique_ptr<CKoPeer> CreatePeerFromWire(PeerHeaderCheck& check,
                                            std::span<const uint8_t> bytes);

// A new record of the same class with the same content; null for no record, an unknown
// family or when memory is short.
std::unique_ptr<CKoPeer> ClonePeer(const CKoPeer* record);

}  // namespace peer_records
