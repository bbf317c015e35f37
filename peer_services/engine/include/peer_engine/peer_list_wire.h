#pragma once
// The records that travel in commands: one record in a details message, a counted row
// of records in a peer-list message. Readers never go past the message they are given:
// a record, or a declared length, that runs past it ends the walk and is not taken.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "peer_records/ko_peer.h"

namespace peer_engine {

// A peer-list message carries at most this many records; hosts size their arrays by it.
inline constexpr std::size_t kMaxPeerListRecords = 200;

// ---- Peer-list message (P2P_CMD_PEER_LIST) ------------------------------------------

enum class PeerListStop {
  kComplete,      // every announced record was read
  kShortHeader,   // fewer than 42 bytes left for the next header
  kUnacceptable,  // the header check refused it
  kDummy,         // no record class takes it, or it runs past the message
  kBadLength,     // its declared length runs past the message or is shorter than the record
};

struct PeerListMerge {
  uint32_t announced = 0;  // the count byte
  uint32_t read = 0;       // records built and offered to the list
  uint32_t added = 0;      // taken by the list
  PeerListStop stop = PeerListStop::kComplete;
};

// Offers a record to the peer list; true when the list took it. When it returns false
// the record is destroyed by the caller.
using AddPeerFunction = std::function<bool(std::unique_ptr<peer_records::CKoPeer>& record)>;

// Walks the records of one framed peer-list message in order and offers each to
// `addPeer`. A record that fails stops the walk: it and every record after it are left
// out, the ones before it stay.
PeerListMerge MergePeerList(std::span<const uint8_t> message, const AddPeerFunction& addPeer);

// The payload of a peer-list message (command byte first) for `records`, own record
// first: at most kMaxPeerListRecords of them, and never more than a message can hold.
std::vector<uint8_t> EncodePeerListPayload(std::span<const peer_records::CKoPeer* const> records);

// ---- Details message (P2P_CMD_DETAILS) ----------------------------------------------

enum class DetailsVerdict {
  kNoPayload,     // no record bytes at all
  kShortHeader,   // fewer than 42 record bytes
  kUnacceptable,  // the header check refused it
  kDummy,         // no record class takes it, or it runs past the message
  kSizeMismatch,  // a record below kind code 5 whose size differs from the bytes sent
  kAccepted,
};

struct DetailsRecord {
  DetailsVerdict verdict = DetailsVerdict::kNoPayload;
  std::unique_ptr<peer_records::CKoPeer> record;  // set when kAccepted
};

// Reads the record of one framed details message. With `checkSize` a record whose kind
// code is below 5 must fill the record bytes exactly (the arbitrator's rule).
DetailsRecord ReadDetails(std::span<const uint8_t> message, bool checkSize);

// The payload of a details message (command byte first) for one record.
std::vector<uint8_t> EncodeDetailsPayload(const peer_records::CKoPeer& record);

}  // namespace peer_engine
