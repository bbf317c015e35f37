// TCP framing with command dispatch and the peer-list merge. The input is cut into
// segments (the first byte of each segment gives its length) and fed to one connection's
// reassembly buffer; every framed message is dispatched, peer lists are merged into a
// real peer list, and details messages are read as the arbitrator and as a peer do.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "peer_engine/command_dispatch.h"
#include "peer_engine/envelope.h"
#include "peer_engine/peer_list_wire.h"
#include "peer_engine/peer_lists.h"
#include "peer_engine/tcp_framing.h"
#include "peer_records/nx5_peer.h"

using namespace peer_engine;

namespace {

struct Sink : CommandSink {
  PeerLists& lists;
  explicit Sink(PeerLists& l) : lists(l) {}
  void OnConnectionEvent(ConnEvent event, std::span<const uint8_t> message) override {
    if (event == RECV_DETAILS) {
      DetailsRecord strict = ReadDetails(message, true);
      if (strict.record) lists.AddPeer(strict.record, true);
      DetailsRecord loose = ReadDetails(message, false);
      if (loose.record) lists.AddPeer(loose.record, true);
    }
  }
  void OnEndArbitration() override {}
  void OnPeerList(std::span<const uint8_t> message) override {
    const PeerListMerge merge =
        MergePeerList(message, [this](std::unique_ptr<peer_records::CKoPeer>& r) { return lists.AddPeer(r, false); });
    if (merge.added > merge.read || merge.read > merge.announced) std::abort();
  }
  void OnExtNotification(uint8_t module, std::span<const uint8_t> data) override {
    if (module >= kExtModuleCount || data.size() > kMaxMessageLength) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  platform::CriticalSection ownLock;
  peer_records::CNx5Peer own;
  own.Details().Address = 0x0100000A;
  PeerLists lists(&own, ownLock);
  Sink sink(lists);
  ReassemblyBuffer state;

  std::span<const uint8_t> input(data, size);
  while (!input.empty()) {
    const std::size_t length = std::min<std::size_t>(input[0] + 1u, input.size() - 1);
    const std::span<const uint8_t> segment = input.subspan(1, length);
    input = input.subspan(1 + length);
    state.buffer.insert(state.buffer.end(), segment.begin(), segment.end());
    ProcessReceivedData(state, [&](std::span<const uint8_t> message) {
      const auto start = PeekEnvelope(message);
      if (!start || start->length != message.size() || !HasValidFrame(message)) std::abort();
      DispatchCommand(message, sink);
    });
    // What stays buffered is always less than one message.
    if (state.buffer.size() >= kMaxMessageLength) std::abort();
    if (state.partial == state.buffer.empty()) std::abort();
  }
  // Whatever was merged can be sent on again.
  const std::vector<uint8_t> payload = lists.EncodePeerListPayload();
  if (payload.size() > kMaxPayloadLength || payload[1] > kMaxPeerListRecords) std::abort();
  return 0;
}
