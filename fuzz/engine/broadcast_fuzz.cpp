// Broadcast reassembly and parsing. The input is a script of datagrams, each as
//   sender (1 byte, one of four), length (1 byte), that many bytes
// so that fragments from several senders interleave. The bounds on stored fragments
// must hold after every datagram, and every packet handed on must be well framed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "peer_engine/broadcast_parse.h"
#include "peer_engine/broadcast_reassembler.h"
#include "peer_engine/envelope.h"

using namespace peer_engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  BroadcastReassembler reassembler(BroadcastReassembler::Limits{8, 4096});
  std::span<const uint8_t> input(data, size);
  while (input.size() >= 2) {
    const uint32_t sender = 0x0A000000u | (input[0] & 3u);
    const std::size_t length = std::min<std::size_t>(input[1], input.size() - 2);
    const std::span<const uint8_t> datagram = input.subspan(2, length);
    input = input.subspan(2 + length);
    reassembler.ProcessDatagram(sender, datagram, [](uint32_t from, std::span<const uint8_t> packet) {
      if (!HasValidFrame(packet)) std::abort();
      const auto start = PeekEnvelope(packet);
      if (!start || start->magic != kEnvelopeMagic || start->length != packet.size()) std::abort();
      (void)ClassifyBroadcast(packet, from, 0x0A000000u);
    });
    if (reassembler.FragmentCount() > 8 || reassembler.StoredBytes() > 4096) std::abort();
  }
  return 0;
}
