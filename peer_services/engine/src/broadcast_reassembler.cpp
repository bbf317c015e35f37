/*
 * Cuts datagrams into whole packets and hands each to a callback, joining packets that were split
 * across datagrams. An incomplete tail is stored under its sender; when data from that sender does
 * not begin with the magic, it is appended to a stored tail and the scan starts again on the
 * joined bytes. The tails share one locked list, oldest at the head, bounded in count and in total
 * bytes. The lock is free while the callback runs.
 */
#include "peer_engine/broadcast_reassembler.h"

#include "peer_engine/envelope.h"
#include "platform/trace.h"

namespace peer_engine {

namespace {
constexpr auto kChannel = platform::TraceChannel::kQuorell;
}

BroadcastReassembler::~BroadcastReassembler() { Clear(); }

BroadcastReassembler::Result BroadcastReassembler::ProcessDatagram(
    uint32_t sender, std::span<const uint8_t> datagram, const PacketHandler& onPacket) {
  Result result;
  // The scan works on `current`; a reassembled datagram gets a new buffer in `joined`.
  std::vector<uint8_t> joined;
  std::span<const uint8_t> current = datagram;
  std::size_t cursor = 0;

  while (cursor < current.size()) {
    std::span<const uint8_t> rest = current.subspan(cursor);
    const bool startsWithMagic =
        rest.size() >= 2 && rest[0] == (kEnvelopeMagic & 0xFF) && rest[1] == (kEnvelopeMagic >> 8);

    if (!startsWithMagic) {
      // A remainder of one byte cannot show a magic either way; it is treated as the
      // continuation it most likely is.
      RL_TRACE(kChannel, "Received partial broadcast packet, attempting to reassemble...");
      std::vector<uint8_t> stored;
      if (!TakeFragment(sender, &stored)) {
        RL_TRACE(kChannel, "Could not reassemble incomplete broadcast packet!!!");
        result.droppedNoFragment = true;
        return result;
      }
      // The copy must come before joined is replaced: after an earlier reassembly, rest points
      // into joined itself. The scan cannot get stuck here, since a stored tail begins with the
      // magic.
      stored.insert(stored.end(), rest.begin(), rest.end());
      joined = std::move(stored);
      current = joined;
      cursor = 0;
      result.reassembled = true;
      RL_TRACE(kChannel, "Reassembled partial broadcast packet, about to process...");
      continue;
    }

    const auto start = PeekEnvelope(rest);
    // For example, a 13-byte packet cut after 8 bytes is stored as 8; the next 5 bytes, if they do
    // not look like a magic, complete it to 13.
    if (!start.has_value() || start->length > rest.size()) {
      // The start of a packet whose end has not come yet (also when even the length
      // field is cut off): keep it for the continuation.
      RL_TRACE(kChannel, "Storing incomplete broadcast packet for processing later...");
      StoreFragment(sender, rest, &result);
      return result;
    }

    RL_TRACE(kChannel, "Processing single/multiple broadcast packets(s)");
    std::span<const uint8_t> packet = rest.first(start->length);
    // A bad frame ends the scan, because its length cannot be relied on to find the next packet.
    // Packets before it have been handed on already.
    if (!HasValidFrame(packet)) {
      result.droppedBadFrame = true;
      return result;
    }
    ++result.packets;
    onPacket(sender, packet);
    cursor += start->length;
    if (cursor >= current.size()) {
      RL_TRACE(kChannel, "Finished processing broadcast packet");
    } else {
      RL_TRACE(kChannel, "Finished processing broadcast packet - more data to process");
    }
  }
  return result;
}

bool BroadcastReassembler::TakeFragment(uint32_t sender, std::vector<uint8_t>* bytes) {
  platform::CriticalSectionLock hold(partialPackets_.lock);
  CLinkedList<PartialPacket*>& list = partialPackets_.list;
  PartialPacket* found = list.FindIf([sender](PartialPacket* entry) { return entry->sender == sender; });
  if (found == nullptr) return false;
  // Only this one node: the same pointer is never stored twice.
  list.Remove(found);
  // The size is taken before the move below; a moved-from vector would no longer give it, and the
  // total would stay too high.
  storedBytes_ -= found->bytes.size();
  *bytes = std::move(found->bytes);
  delete found;
  return true;
}

void BroadcastReassembler::StoreFragment(uint32_t sender, std::span<const uint8_t> bytes,
                                         Result* result) {
  // A tail larger than the whole budget would evict every other one and still not fit, so it is
  // given up with stored left false.
  if (bytes.size() > limits_.maxStoredBytes || limits_.maxFragments == 0) return;
  auto* fragment = new PartialPacket{std::vector<uint8_t>(bytes.begin(), bytes.end()), sender,
                                     static_cast<uint32_t>(bytes.size())};
  platform::CriticalSectionLock hold(partialPackets_.lock);
  CLinkedList<PartialPacket*>& list = partialPackets_.list;
  // With a budget of 100 bytes and tails of 40 and 50 held, a new one of 30 would make 120: the 40
  // goes, and 50 + 30 = 80 fits.
  while (list.GetCount() != 0 && (list.GetCount() >= limits_.maxFragments ||
                                  storedBytes_ + bytes.size() > limits_.maxStoredBytes)) {
    PartialPacket* oldest = list.RemoveHead();
    storedBytes_ -= oldest->bytes.size();
    delete oldest;
    ++result->evicted;
  }
  list.AddTail(fragment);
  storedBytes_ += bytes.size();
  result->stored = true;
}

std::size_t BroadcastReassembler::FragmentCount() {
  platform::CriticalSectionLock hold(partialPackets_.lock);
  return partialPackets_.list.GetCount();
}

std::size_t BroadcastReassembler::StoredBytes() {
  platform::CriticalSectionLock hold(partialPackets_.lock);
  return storedBytes_;
}

void BroadcastReassembler::Clear() {
  platform::CriticalSectionLock hold(partialPackets_.lock);
  partialPackets_.list.DeleteAll();
  storedBytes_ = 0;
}

}  // namespace peer_engine
