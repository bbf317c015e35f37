// One engine connection driven through the received-data path: framing, command
// dispatch, the connection state machine and what its actions do (details judged and
// taken, peer lists merged, arbitration and confer entries made, replies sent). The
// engine runs no thread and opens no socket; its replies go to a stream that keeps
// nothing.
//
// Input: byte 0 picks the engine's main state, byte 1 the connection state, byte 2
// whether a confer asks for the peer list; then segments, each a header byte (bit 7:
// the second connection, from another address; bits 0-6: length - 1) and the bytes
// received.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "peer_engine/engine_probe.h"
#include "peer_engine/envelope.h"
#include "peer_engine/transport.h"

using namespace peer_engine;

namespace {

constexpr uint32_t kOwnAddress = 0x0100000A;   // 10.0.0.1
constexpr uint32_t kFirstPeer = 0x0200000A;    // 10.0.0.2
constexpr uint32_t kSecondPeer = 0x0300000A;   // 10.0.0.3

// Everything the engine sends is one framed message of its own.
void CheckFramed(std::span<const uint8_t> bytes) {
  const auto start = PeekEnvelope(bytes);
  if (!start || start->length != bytes.size() || !HasValidFrame(bytes)) std::abort();
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  EngineProbe probe(EngineProbe::OfflineOptions(kOwnAddress, "fuzz-host"), kOwnAddress);
  probe.SetMainState(data[0] % kMainStateCount);
  probe.SetRequestListAtConfer((data[2] & 1) != 0);
  SocketItem* items[2] = {
      probe.AddConnection(kFirstPeer, std::make_unique<ProbeStream>(kFirstPeer, CheckFramed), data[1] % kConnStateCount),
      probe.AddConnection(kSecondPeer, std::make_unique<ProbeStream>(kSecondPeer, CheckFramed), CONN_INIT),
  };

  std::span<const uint8_t> input(data + 3, size - 3);
  while (!input.empty()) {
    const uint8_t header = input[0];
    const std::size_t length = std::min<std::size_t>((header & 0x7F) + 1u, input.size() - 1);
    SocketItem* item = items[header >> 7];
    probe.Receive(item, input.subspan(1, length));
    input = input.subspan(1 + length);
    // Only the network thread removes connections, and it is not running.
    if (!probe.HasConnection(item)) std::abort();
    // What stays buffered is less than one message, and the states stay in range.
    if (item->reassembly.buffer.size() >= kMaxMessageLength) std::abort();
    if (item->reassembly.partial == item->reassembly.buffer.empty()) std::abort();
    const int32_t state = item->state.load();
    if (state < 0 || state >= kConnStateCount) std::abort();
    const int32_t main = probe.Engine().mainState();
    if (main < 0 || main >= kMainStateCount) std::abort();
  }
  // Whatever the lists took in can be sent on again.
  const std::vector<uint8_t> payload = probe.Engine().Lists().EncodePeerListPayload();
  if (payload.empty() || payload.size() > kMaxPayloadLength) std::abort();
  return 0;
}
