/*
 * Checks how broadcast datagrams become whole packets and how a whole packet is then judged. The
 * reassembly tests feed datagrams through a Recorder, which collects what the callback hands on,
 * and compare that with the result flags and the stored fragment counts. Fragments are kept by
 * sender, so the order of feeds and their sender addresses decide each outcome. The classification
 * tests call free functions on complete packets and need no reassembler.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "peer_engine/broadcast_parse.h"
#include "peer_engine/broadcast_reassembler.h"
#include "test_bytes.h"

namespace peer_engine {
namespace {

using test::Bytes;

// On a little-endian machine the lowest byte comes first in memory: C0 A8 01 0A is 192.168.1.10.
constexpr uint32_t kSenderA = 0x0A01A8C0;  // 192.168.1.10 in network order
constexpr uint32_t kSenderB = 0x0B01A8C0;  // 192.168.1.11

// A reassembler whose packets are recorded as (sender, bytes).
struct Recorder {
  BroadcastReassembler reassembler;
  std::vector<std::pair<uint32_t, Bytes>> packets;

  Recorder() = default;
  explicit Recorder(BroadcastReassembler::Limits limits) : reassembler(limits) {}

  // Copies each packet out of the span, so the records do not depend on the reassembler's buffers
  // after the call.
  BroadcastReassembler::Result Feed(uint32_t sender, const Bytes& datagram) {
    return reassembler.ProcessDatagram(sender, datagram, [this](uint32_t from, std::span<const uint8_t> p) {
      packets.emplace_back(from, Bytes(p.begin(), p.end()));
    });
  }
};

TEST(BroadcastReassembly, TwoPacketsInOneDatagramAreBothHandedOnInOrder) {
  Recorder r;
  // Both packets lie back to back in one datagram, so the reassembler has to go on after the first
  // and leave nothing stored.
  const auto result = r.Feed(kSenderA, test::Join({test::Discovery(DISC_PEER), test::Discovery(DISC_ARB)}));
  EXPECT_EQ(result.packets, 2u);
  ASSERT_EQ(r.packets.size(), 2u);
  EXPECT_EQ(r.packets[0].second, test::Discovery(DISC_PEER));
  EXPECT_EQ(r.packets[1].second, test::Discovery(DISC_ARB));
  EXPECT_EQ(r.reassembler.FragmentCount(), 0u);
}

TEST(BroadcastReassembly, PacketSplitAfterSixBytesIsParsedOnce) {
  Recorder r;
  const Bytes packet = test::Discovery(DISC_PEER);
  // Six bytes cover the start bytes, the length field and two bytes more, so the length is known
  // but the packet is incomplete.
  EXPECT_TRUE(r.Feed(kSenderA, Bytes(packet.begin(), packet.begin() + 6)).stored);
  EXPECT_TRUE(r.packets.empty());
  EXPECT_EQ(r.reassembler.StoredBytes(), 6u);

  const auto result = r.Feed(kSenderA, Bytes(packet.begin() + 6, packet.end()));
  EXPECT_TRUE(result.reassembled);
  ASSERT_EQ(r.packets.size(), 1u);
  EXPECT_EQ(r.packets[0], std::make_pair(kSenderA, packet));
  EXPECT_EQ(r.reassembler.FragmentCount(), 0u);
}

TEST(BroadcastReassembly, ContinuationFromAnotherSenderIsDropped) {
  Recorder r;
  const Bytes packet = test::Discovery(DISC_PEER);
  r.Feed(kSenderA, Bytes(packet.begin(), packet.begin() + 6));
  // These bytes start in the middle of a packet and sender B has nothing stored, so they can
  // neither begin a packet nor continue one.
  const auto result = r.Feed(kSenderB, Bytes(packet.begin() + 6, packet.end()));
  EXPECT_TRUE(result.droppedNoFragment);
  EXPECT_TRUE(r.packets.empty());
  // A's fragment is still waiting for A's continuation.
  EXPECT_EQ(r.reassembler.FragmentCount(), 1u);
  r.Feed(kSenderA, Bytes(packet.begin() + 6, packet.end()));
  EXPECT_EQ(r.packets.size(), 1u);
}

TEST(BroadcastReassembly, StillShortCombinationIsStoredAgainAsOneFragment) {
  Recorder r;
  const Bytes packet = test::Message({P2P_CMD_DISCOVER, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  r.Feed(kSenderA, Bytes(packet.begin(), packet.begin() + 5));
  r.Feed(kSenderA, Bytes(packet.begin() + 5, packet.begin() + 12));
  // The 5 stored bytes and the 7 new ones are kept as a single fragment of 12, not as two entries,
  // and the third feed completes it.
  EXPECT_EQ(r.reassembler.FragmentCount(), 1u);
  EXPECT_EQ(r.reassembler.StoredBytes(), 12u);
  EXPECT_TRUE(r.packets.empty());
  r.Feed(kSenderA, Bytes(packet.begin() + 12, packet.end()));
  ASSERT_EQ(r.packets.size(), 1u);
  EXPECT_EQ(r.packets[0].second, packet);
  EXPECT_EQ(r.reassembler.StoredBytes(), 0u);
}

TEST(BroadcastReassembly, BadFramesDropTheRestOfTheirDatagramOnly) {
  struct Case {
    const char* what;
    Bytes datagram;
  };
  // A well-formed packet ends in 0x13. In the first case a good packet follows this bad one and
  // must be dropped with it, because the end of a bad frame cannot be relied on.
  Bytes wrongTrailer = test::Discovery(DISC_PEER);
  wrongTrailer.back() = 0x14;
  const Bytes lengthBelowNine{0x29, 0x13, 8, 0, 0xCD, 0xAB, 0xAD, 0xDE, 1, 0, 0, 0, 0x13};
  // A parser that moved on by this length would never advance, so zero has to be refused like any
  // other length below 9.
  const Bytes lengthZero{0x29, 0x13, 0, 0, 0xCD, 0xAB, 0xAD, 0xDE};
  const Case cases[] = {
      {"wrong trailer", test::Join({wrongTrailer, test::Discovery(DISC_ARB)})},
      {"length below 9", lengthBelowNine},
      {"length zero", lengthZero},
  };
  for (const Case& c : cases) {
    // Each case has its own recorder, and the second feed goes to the same one, showing that a bad
    // frame leaves no state that spoils later datagrams.
    Recorder r;
    EXPECT_TRUE(r.Feed(kSenderA, c.datagram).droppedBadFrame) << c.what;
    EXPECT_TRUE(r.packets.empty()) << c.what;
    // The next datagram is processed as usual.
    r.Feed(kSenderA, test::Discovery(DISC_PEER));
    EXPECT_EQ(r.packets.size(), 1u) << c.what;
  }
}

TEST(BroadcastReassembly, RemaindersShorterThanTheLengthField) {
  Recorder r;
  const Bytes packet = test::Discovery(DISC_PEER);
  // A packet cut after its magic is stored and completed later.
  EXPECT_TRUE(r.Feed(kSenderA, test::Join({packet, Bytes(packet.begin(), packet.begin() + 3)})).stored);
  // The whole packet is handed on at once, although the three bytes after it have to wait.
  EXPECT_EQ(r.packets.size(), 1u);
  r.Feed(kSenderA, Bytes(packet.begin() + 3, packet.end()));
  EXPECT_EQ(r.packets.size(), 2u);
  // One stray byte with nothing to continue is dropped.
  EXPECT_TRUE(r.Feed(kSenderB, Bytes{0x29}).droppedNoFragment);
  // The stray byte equals the first byte of a packet, yet one byte alone is not stored as a start,
  // while three bytes were.
  EXPECT_EQ(r.reassembler.FragmentCount(), 0u);
}

TEST(BroadcastReassembly, StoredFragmentsStayWithinTheirBounds) {
  // At most 4 fragments and 100 bytes in total.
  Recorder r(BroadcastReassembler::Limits{4, 100});
  // Six senders each leave 40 bytes of a 200-byte packet.
  Bytes start{0x29, 0x13, 200, 0};
  start.resize(40, 0x55);
  uint32_t evicted = 0;
  for (uint32_t sender = 1; sender <= 6; ++sender) {
    // Two fragments take 80 bytes, and a third would make 120. So senders 3 to 6 each push out one
    // older fragment, four in all, and the byte limit takes effect before the count limit of 4.
    evicted += r.Feed(sender, start).evicted;
    EXPECT_LE(r.reassembler.FragmentCount(), 4u);
    EXPECT_LE(r.reassembler.StoredBytes(), 100u);
  }
  EXPECT_EQ(r.reassembler.FragmentCount(), 2u);  // 100 bytes hold two of them
  EXPECT_EQ(evicted, 4u);
  // The oldest went first: sender 1 has nothing left to continue, sender 6 has.
  EXPECT_TRUE(r.Feed(1, Bytes{0x55}).droppedNoFragment);
  // The flag means joined with a stored fragment, not completed: 41 of the 200 bytes are there
  // now.
  EXPECT_TRUE(r.Feed(6, Bytes{0x55}).reassembled);
}

TEST(BroadcastReassembly, FragmentCountIsBoundedWhenBytesAreNot) {
  // Ten fragments of 5 bytes come nowhere near the byte limit, so only the count limit of 3 can
  // evict; 3 times 5 leaves 15 bytes.
  Recorder r(BroadcastReassembler::Limits{3, 1 << 20});
  for (uint32_t sender = 1; sender <= 10; ++sender) r.Feed(sender, Bytes{0x29, 0x13, 50, 0, 1});
  EXPECT_EQ(r.reassembler.FragmentCount(), 3u);
  EXPECT_EQ(r.reassembler.StoredBytes(), 15u);
}

TEST(BroadcastClassify, VerdictsByCommandSenderAndRole) {
  const uint32_t own = 0x0101A8C0;
  Bytes negative = test::Discovery(DISC_PEER);
  // As a signed byte 0x80 is -128, which lies below the upper bound and so must be turned away as
  // no discovery instead.
  negative[kCommandOffset] = 0x80;
  Bytes fourteen = test::Discovery(DISC_PEER);
  // The bound itself is the first command number refused as too high.
  fourteen[kCommandOffset] = MAX_P2P_CMDS;
  Bytes otherRole = test::Discovery(DISC_PEER);
  otherRole[kCommandOffset + 1] = 2;
  // The message ends with its command, so there is no role to read and the verdict must be the
  // same as for an unknown role.
  const Bytes noRole = test::Message({P2P_CMD_DISCOVER});
  struct Case {
    const char* what;
    Bytes packet;
    uint32_t sender;
    BroadcastKind expected;
  };
  const Case cases[] = {
      {"peer discovery", test::Discovery(DISC_PEER), kSenderA, BroadcastKind::kPeerDiscovery},
      {"arbitrator discovery", test::Discovery(DISC_ARB), kSenderA, BroadcastKind::kArbDiscovery},
      {"own peer discovery", test::Discovery(DISC_PEER), own, BroadcastKind::kFromSelf},
      {"own arbitrator discovery", test::Discovery(DISC_ARB), own, BroadcastKind::kFromSelf},
      {"command 14", fourteen, kSenderA, BroadcastKind::kCommandTooHigh},
      {"negative command passes the bound, is no discovery", negative, kSenderA, BroadcastKind::kNotDiscover},
      {"a TCP command by broadcast", test::Short(P2P_CMD_YOURE_ARB), kSenderA, BroadcastKind::kNotDiscover},
      {"unknown role", otherRole, kSenderA, BroadcastKind::kUnknownRole},
      {"discovery without a role byte", noRole, kSenderA, BroadcastKind::kUnknownRole},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyBroadcast(c.packet, c.sender, own), c.expected) << c.what;
}

TEST(BroadcastClassify, SubnetFilterComparesThreeOctets) {
  uint32_t requested = 0;
  uint32_t near = 0;
  uint32_t far = 0;
  const uint8_t requestedOctets[] = {192, 168, 1, 10};
  const uint8_t nearOctets[] = {192, 168, 1, 200};
  const uint8_t farOctets[] = {192, 168, 2, 7};
  // Copying the octets gives values in network order whatever the byte order of the machine, the
  // form the sender addresses have.
  std::memcpy(&requested, requestedOctets, 4);
  std::memcpy(&near, nearOctets, 4);
  std::memcpy(&far, farOctets, 4);
  EXPECT_TRUE(SameSubnet(requested, near));
  EXPECT_FALSE(SameSubnet(requested, far));
}

}  // namespace
}  // namespace peer_engine
