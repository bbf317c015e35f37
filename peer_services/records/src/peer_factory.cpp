/*
 * Turns received bytes into a record of the class its header selects, and duplicates existing
 * records by family. Both paths allocate the record with nothrow new and hand back either a
 * complete record or null.
 */
#include "peer_records/peer_factory.h"

#include <new>

#include "peer_records/nx5_peer.h"
#include "peer_records/ul_peer.h"
#include "peer_records/vrn_peer.h"
#include "peer_records/zy_peer.h"

namespace peer_records {

std::unique_ptr<CKoPeer> CreatePeerFromWire(PeerHeaderCheck& check,
                                            std::span<const uint8_t> bytes) {
  if (!check.IsAcceptable()) return nullptr;
  // The class is chosen from the checked header, so the bytes must hold that header.
  PeerHeader header;
  // Comparing the headers stops a verdict made on one record from being used for different bytes.
  if (!DecodePeerHeader(bytes, &header) || !(header == check.Header())) return nullptr;

  const bool ulOrZy = header.KindWord == kKindWordUl || header.KindWord == kKindWordZy;
  std::unique_ptr<CKoPeer> record;
  // Tested first because such a header also matches a branch below: 0xFFFF0003 with type code 0
  // becomes a Vrn record, with another type code a Ul one.
  if (header.DeviceTypeCode == 0 && ulOrZy) {
    record.reset(new (std::nothrow) CVrnPeer);
  } else if (header.KindWord == kKindWordUl) {
    record.reset(new (std::nothrow) CUlPeer);
  } else if (header.KindWord == kKindWordZy) {
    record.reset(new (std::nothrow) CZyPeer);
  } else if (header.KindCode() >= kFirstNx5KindCode) {
    record.reset(new (std::nothrow) CNx5Peer(header.KindWord));
  }
  if (record == nullptr) return nullptr;
  record->Details().KindWord = header.KindWord;
  if (record->ReadFrom(bytes) == 0) return nullptr;
  return record;
}

namespace {

template <typename Record>
std::unique_ptr<CKoPeer> CopyOf(const CKoPeer& source) {
  const auto* from = dynamic_cast<const Record*>(&source);
  if (from == nullptr) return nullptr;
  std::unique_ptr<Record> copy(new (std::nothrow) Record);
  if (copy == nullptr) return nullptr;
  // The details are assigned whole because CopyFrom would leave SerialNumber, DeviceFlag and
  // AuxBytes behind.
  copy->Details() = from->Details();
  if constexpr (!std::is_same_v<Record, CUlPeer>) copy->Firmware() = from->Firmware();
  // The remembered kind word lies outside Details, so without this the next Refresh would bring
  // back the kind code set at construction.
  if constexpr (std::is_same_v<Record, CNx5Peer>) copy->Remember(from->Details().KindWord);
  return copy;
}

}  // namespace

std::unique_ptr<CKoPeer> ClonePeer(const CKoPeer* record) {
  if (record == nullptr) return nullptr;
  switch (record->PeerFamily()) {
    case kPeerFamilyUl:
      return CopyOf<CUlPeer>(*record);
    case kPeerFamilyZy:
      return CopyOf<CZyPeer>(*record);
    case kPeerFamilyVrn:
      return CopyOf<CVrnPeer>(*record);
    case kPeerFamilyNx5:
      return CopyOf<CNx5Peer>(*record);
    default:
      return nullptr;
  }
}

}  // namespace peer_records
