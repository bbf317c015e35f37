#pragma once
// Turns received broadcast datagrams into complete packets. One datagram may carry
// several packets back to back; a packet may be split over several datagrams from the
// same sender, the later parts recognised only by not starting with the magic. The
// unfinished start of a packet is kept as a PartialPacket until its continuation comes.
//
// Anyone on the LAN can send to the broadcast port, so the stored fragments are bounded
// by count and by bytes: when a new fragment would exceed either bound, the oldest ones
// go first. A single fragment is never longer than a declared length can ask for.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "containers.h"

namespace peer_engine {

struct PartialPacket {
  std::vector<uint8_t> bytes;  // starts at a message start
  uint32_t sender = 0;         // network byte order, as received
  uint32_t length = 0;         // bytes.size()
};

class BroadcastReassembler {
 public:
  static constexpr std::size_t kDefaultMaxFragments = 32;
  static constexpr std::size_t kDefaultMaxStoredBytes = 256 * 1024;

  struct Limits {
    std::size_t maxFragments = kDefaultMaxFragments;
    std::size_t maxStoredBytes = kDefaultMaxStoredBytes;
  };

  // What became of one datagram, for the caller's trace and for tests.
  struct Result {
    uint32_t packets = 0;         // complete packets handed on
    bool reassembled = false;     // a stored fragment was continued
    bool stored = false;          // an unfinished packet was stored
    bool droppedNoFragment = false;  // a continuation with nothing to continue
    bool droppedBadFrame = false;    // a length below 9 or a wrong trailer
    uint32_t evicted = 0;         // older fragments dropped to keep the bounds
  };

  using PacketHandler = std::function<void(uint32_t sender, std::span<const uint8_t> packet)>;

  BroadcastReassembler() = default;
  explicit BroadcastReassembler(Limits limits) : limits_(limits) {}
  ~BroadcastReassembler();
  BroadcastReassembler(const BroadcastReassembler&) = delete;
  BroadcastReassembler& operator=(const BroadcastReassembler&) = delete;

  // Scans one datagram and calls `onPacket` for each complete, well-framed packet in
  // order. The packet span is valid during the call only.
  Result ProcessDatagram(uint32_t sender, std::span<const uint8_t> datagram,
                         const PacketHandler& onPacket);

  std::size_t FragmentCount();
  std::size_t StoredBytes();
  // Drops every stored fragment (engine stop).
  void Clear();

 private:
  // Takes the first fragment of `sender` out of the list; false when there is none.
  bool TakeFragment(uint32_t sender, std::vector<uint8_t>* bytes);
  void StoreFragment(uint32_t sender, std::span<const uint8_t> bytes, Result* result);

  Limits limits_{};
  GuardedList<PartialPacket*> partialPackets_;
  std::size_t storedBytes_ = 0;  // guarded by partialPackets_.lock
};

}  // namespace peer_engine
