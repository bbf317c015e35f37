// Feeds arbitrary bytes to the header check and the record factory the way a peer list
// is walked: record after record, each stepped over by its declared or computed length.
// Every record that is built must write back to the bytes it was read from, compare
// equal to its copy, and survive being copied into a record of every family.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "peer_records/nx5_peer.h"
#include "peer_records/peer_factory.h"
#include "peer_records/ul_peer.h"
#include "peer_records/vrn_peer.h"
#include "peer_records/zy_peer.h"

using namespace peer_records;

namespace {

using fuzz_support::Require;

void Exercise(const CKoPeer& record, std::span<const uint8_t> bytes) {
  const std::size_t size = record.GetWireSize();
  Require(size <= bytes.size());
  std::vector<uint8_t> out(size);
  Require(record.WriteTo(out) == size);
  // The Nx5 kind word is the only header value the reader recomputes.
  const std::size_t from = record.PeerFamily() == kPeerFamilyNx5 ? 4 : 0;
  Require(std::memcmp(out.data() + from, bytes.data() + from, size - from) == 0);

  std::unique_ptr<CKoPeer> copy = ClonePeer(&record);
  Require(copy != nullptr && copy->IsEqual(record) && record.IsEqual(*copy));

  CUlPeer ul;
  CZyPeer zy;
  CVrnPeer vrn;
  CNx5Peer nx5;
  for (CKoPeer* target : {static_cast<CKoPeer*>(&ul), static_cast<CKoPeer*>(&zy),
                          static_cast<CKoPeer*>(&vrn), static_cast<CKoPeer*>(&nx5)}) {
    if (target->CopyFrom(record)) {
      std::vector<uint8_t> again(target->GetWireSize());
      Require(target->WriteTo(again) == again.size());
    }
  }
  (void)record.GetFirmwareText();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // Copy into a buffer of exactly `size` bytes so any read past them is caught.
  std::vector<uint8_t> buffer(data, data + size);
  std::span<const uint8_t> rest(buffer);
  for (int records = 0; records < 255 && rest.size() >= kPeerHeaderSize; ++records) {
    PeerHeaderCheck check(rest);
    if (!check.IsAcceptable()) break;
    std::unique_ptr<CKoPeer> record = CreatePeerFromWire(check, rest);
    if (record == nullptr) break;
    Exercise(*record, rest);
    const std::size_t step = check.Header().KindCode() >= kFirstNx5KindCode
                                 ? check.Header().KindHigh()
                                 : record->GetWireSize();
    if (step == 0 || step > rest.size()) break;
    rest = rest.subspan(step);
  }
  return 0;
}
