/*
 * Translates between peer records and the bodies of two messages, one carrying a counted list of
 * records and one carrying a single record. Both readers take the whole message and cut off its
 * last byte, the trailer, while both encoders return a payload that starts with the command byte
 * and has no trailer. Each incoming record passes the same gates in order: enough bytes for a
 * header, an acceptable header, a record the factory can build, then a length test.
 */
#include "peer_engine/peer_list_wire.h"

#include "peer_engine/envelope.h"
#include "peer_engine/protocol_ids.h"
#include "peer_records/peer_factory.h"
#include "peer_records/peer_header_check.h"
#include "platform/trace.h"

namespace peer_engine {

using peer_records::CKoPeer;
using peer_records::kFirstNx5KindCode;
using peer_records::kPeerHeaderSize;

namespace {
constexpr auto kChannel = platform::TraceChannel::kQuorell;
constexpr std::size_t kCountOffset = kCommandOffset + 1;
constexpr std::size_t kRecordsOffset = kCommandOffset + 2;
constexpr std::size_t kDetailsOffset = kCommandOffset + 1;
}  // namespace

PeerListMerge MergePeerList(std::span<const uint8_t> message, const AddPeerFunction& addPeer) {
  PeerListMerge result;
  // The records lie between the count byte and the trailer; a message too short for a
  // count announces none.
  if (message.size() < kRecordsOffset + 1) return result;
  // The count is only what the sender claims; the loop also stops when the bytes run out. A count
  // of 3 followed by exactly two records ends with read at 2 and kShortHeader.
  result.announced = message[kCountOffset];
  std::span<const uint8_t> available = message.subspan(kRecordsOffset, message.size() - kRecordsOffset - 1);

  for (uint32_t i = 0; i < result.announced; ++i) {
    if (available.size() < kPeerHeaderSize) {
      RL_TRACE(kChannel, "PEER_LIST_SEND - received a packet with insufficient peer header length");
      result.stop = PeerListStop::kShortHeader;
      return result;
    }
    peer_records::PeerHeaderCheck check(available);
    if (!check.IsAcceptable()) {
      RL_TRACE(kChannel, "PEER_LIST_SEND - received an unacceptable peer");
      result.stop = PeerListStop::kUnacceptable;
      return result;
    }
    std::unique_ptr<CKoPeer> record = peer_records::CreatePeerFromWire(check, available);
    if (record == nullptr) {
      RL_TRACE(kChannel, "PEER_LIST_SEND - received a dummy peer in the network");
      result.stop = PeerListStop::kDummy;
      return result;
    }
    // A record of kind code 5 or more is stepped over by the length it declares, so
    // that records with more bytes than this layout knows can be walked.
    const std::size_t wireSize = record->GetWireSize();
    // With a wireSize of 40 and a declared length of 48, the step is 48 and the 8 extra bytes are
    // passed over.
    const std::size_t step = check.Header().KindCode() >= kFirstNx5KindCode
                                 ? std::size_t{check.Header().KindHigh()}
                                 : wireSize;
    // A step below wireSize would start the next record inside this one, and a step beyond
    // available would break the precondition of subspan.
    if (step < wireSize || step > available.size()) {
      RL_TRACE(kChannel, "PEER_LIST_SEND - received a peer whose length runs past the list");
      result.stop = PeerListStop::kBadLength;
      return result;
    }
    // Counted before the callback, so read minus added is the number of records it declined. The
    // callback may take the record out of the pointer, which is why wireSize was fetched earlier.
    // Records merged before a later stop stay merged.
    ++result.read;
    if (addPeer(record)) ++result.added;
    available = available.subspan(step);
  }
  return result;
}

std::vector<uint8_t> EncodePeerListPayload(std::span<const CKoPeer* const> records) {
  std::vector<uint8_t> payload{static_cast<uint8_t>(P2P_CMD_PEER_LIST), 0};
  std::size_t count = 0;
  for (const CKoPeer* record : records) {
    if (count == kMaxPeerListRecords) break;
    if (record == nullptr) continue;
    const std::size_t size = record->GetWireSize();
    // The size already includes the command and count bytes. The first record that does not fit
    // ends the list, even if a smaller one follows.
    if (payload.size() + size > kMaxPayloadLength) break;
    const std::size_t at = payload.size();
    payload.resize(at + size);
    // A record that does not write exactly its announced size is cut off again and left uncounted,
    // so the count matches the records present.
    if (record->WriteTo(std::span<uint8_t>(payload).subspan(at)) != size) {
      payload.resize(at);
      continue;
    }
    ++count;
  }
  payload[1] = static_cast<uint8_t>(count);
  return payload;
}

DetailsRecord ReadDetails(std::span<const uint8_t> message, bool checkSize) {
  DetailsRecord result;
  if (message.size() <= kDetailsOffset + 1) return result;  // nothing between command and trailer
  const std::span<const uint8_t> bytes = message.subspan(kDetailsOffset, message.size() - kDetailsOffset - 1);
  if (bytes.size() < kPeerHeaderSize) {
    result.verdict = DetailsVerdict::kShortHeader;
    return result;
  }
  peer_records::PeerHeaderCheck check(bytes);
  if (!check.IsAcceptable()) {
    result.verdict = DetailsVerdict::kUnacceptable;
    return result;
  }
  std::unique_ptr<CKoPeer> record = peer_records::CreatePeerFromWire(check, bytes);
  if (record == nullptr) {
    result.verdict = DetailsVerdict::kDummy;
    return result;
  }
  // Surplus bytes after the record also count as a mismatch. Kinds from kFirstNx5KindCode on are
  // exempt, as they may carry more than this layout knows.
  if (checkSize && check.Header().KindCode() < kFirstNx5KindCode && bytes.size() != record->GetWireSize()) {
    result.verdict = DetailsVerdict::kSizeMismatch;
    return result;
  }
  result.verdict = DetailsVerdict::kAccepted;
  result.record = std::move(record);
  return result;
}

std::vector<uint8_t> EncodeDetailsPayload(const CKoPeer& record) {
  const std::size_t size = record.GetWireSize();
  std::vector<uint8_t> payload(1 + size);
  payload[0] = static_cast<uint8_t>(P2P_CMD_DETAILS);
  // An empty vector signals failure; a successful payload holds at least the command byte.
  if (record.WriteTo(std::span<uint8_t>(payload).subspan(1)) != size) return {};
  return payload;
}

}  // namespace peer_engine
