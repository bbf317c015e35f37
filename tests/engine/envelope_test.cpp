/*
 * Pins the envelope's wire layout byte by byte, and checks which inputs the encoder and the frame
 * checks turn down.
 */
#include <gtest/gtest.h>

#include "peer_engine/envelope.h"
#include "test_bytes.h"

namespace peer_engine {
namespace {

using test::Bytes;

// The third and fourth bytes hold the length, low byte first, and count the whole packet: 13 bytes
// from 0x29 to the closing 0x13. The role is the tenth byte.
TEST(Envelope, DiscoveryPacketBytes) {
  EXPECT_EQ(test::Discovery(DISC_PEER),
            (Bytes{0x29, 0x13, 13, 0, 0xCD, 0xAB, 0xAD, 0xDE, 1, 0, 0, 0, 0x13}));
  EXPECT_EQ(test::Discovery(DISC_ARB),
            (Bytes{0x29, 0x13, 13, 0, 0xCD, 0xAB, 0xAD, 0xDE, 1, 1, 0, 0, 0x13}));
}

TEST(Envelope, ShortCommandBytes) {
  EXPECT_EQ(test::Short(P2P_CMD_YOURE_ARB),
            (Bytes{0x29, 0x13, 13, 0, 0xCD, 0xAB, 0xAD, 0xDE, 3, 0, 0, 0, 0x13}));
}

TEST(Envelope, MessageWrapsPayloadAndRefusesWhatCannotBeFramed) {
  // Three payload bytes make a length of 12, since eight bytes go before them and one after.
  const Bytes message = test::Message({11, 2, 0xAA});
  EXPECT_EQ(message, (Bytes{0x29, 0x13, 12, 0, 0xCD, 0xAB, 0xAD, 0xDE, 11, 2, 0xAA, 0x13}));
  ASSERT_TRUE(PeekEnvelope(message).has_value());
  EXPECT_EQ(PeekEnvelope(message)->magic, kEnvelopeMagic);
  EXPECT_EQ(PeekEnvelope(message)->length, message.size());
  EXPECT_TRUE(HasValidFrame(message));

  EXPECT_TRUE(EncodeMessage({}).empty());
  EXPECT_EQ(EncodeMessage(Bytes(kMaxPayloadLength, 1)).size(), kMaxMessageLength);
  EXPECT_TRUE(EncodeMessage(Bytes(kMaxPayloadLength + 1, 1)).empty());
}

TEST(Envelope, RoleFollowsTheMainState) {
  // The expectation rests on enum order: states from STATE_ARBITRATOR upward count as arbitrator.
  for (int32_t state = STATE_START; state < kMainStateCount; ++state) {
    EXPECT_EQ(RoleForState(state), state >= STATE_ARBITRATOR ? DISC_ARB : DISC_PEER) << state;
  }
}

TEST(Envelope, PeekNeedsFourBytes) {
  const Bytes three{0x29, 0x13, 13};
  EXPECT_FALSE(PeekEnvelope(three).has_value());
  const Bytes tooShortToFrame{0x29, 0x13, 8, 0, 0, 0, 0, 0};
  EXPECT_FALSE(HasValidFrame(tooShortToFrame));
}

}  // namespace
}  // namespace peer_engine
