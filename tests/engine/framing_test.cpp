/*
 * Checks the two steps that turn a received byte stream into engine calls. First, bytes are
 * appended to a ReassemblyBuffer and ProcessReceivedData cuts whole messages out of it, keeps an
 * unfinished tail for the next piece, or empties the buffer on a framing error. Then
 * DispatchCommand looks at the command byte of one framed message and calls the matching sink
 * method. The two steps are tested apart: the framing tests record raw messages, and the dispatch
 * tests pass in ready-made ones.
 */
#include <gtest/gtest.h>

#include <string>

#include "peer_engine/command_dispatch.h"
#include "peer_engine/tcp_framing.h"
#include "test_bytes.h"

namespace peer_engine {
namespace {

using test::Bytes;

// Feeds a byte script in pieces and records the framed messages.
struct Framer {
  ReassemblyBuffer state;
  std::vector<Bytes> messages;
  bool discarded = false;

  void Feed(const Bytes& piece) {
    state.buffer.insert(state.buffer.end(), piece.begin(), piece.end());
    // The span is a view that owns nothing, and handled bytes leave the buffer, so each message is
    // copied to be compared later.
    const FramingResult result = ProcessReceivedData(state, [this](std::span<const uint8_t> m) {
      messages.emplace_back(m.begin(), m.end());
    });
    // Stays set once a piece caused a discard, so a test that feeds several pieces can check it
    // once at the end.
    discarded = discarded || result.discarded;
  }
};

TEST(TcpFraming, TwoCommandsInOneSegmentAreHandledInOrder) {
  Framer f;
  f.Feed(test::Join({test::Short(P2P_CMD_YOURE_ARB), test::Short(P2P_CMD_REQ_DETAILS)}));
  ASSERT_EQ(f.messages.size(), 2u);
  EXPECT_EQ(f.messages[0], test::Short(P2P_CMD_YOURE_ARB));
  EXPECT_EQ(f.messages[1], test::Short(P2P_CMD_REQ_DETAILS));
  EXPECT_TRUE(f.state.buffer.empty());
  EXPECT_FALSE(f.state.partial);
}

TEST(TcpFraming, ScriptSplitAtEveryPointGivesTheSameMessages) {
  const Bytes script = test::Join({test::Short(P2P_CMD_IM_ARB), test::Message({P2P_CMD_DETAILS, 1, 2, 3, 4, 5}),
                                   test::Short(P2P_CMD_ARB_END)});
  // Runs from 1 to size - 1, so both pieces hold at least one byte; cuts inside a header, inside a
  // payload and exactly between two messages are all covered.
  for (std::size_t cut = 1; cut < script.size(); ++cut) {
    Framer f;
    f.Feed(Bytes(script.begin(), script.begin() + static_cast<std::ptrdiff_t>(cut)));
    f.Feed(Bytes(script.begin() + static_cast<std::ptrdiff_t>(cut), script.end()));
    ASSERT_EQ(f.messages.size(), 3u) << "cut at " << cut;
    EXPECT_EQ(f.messages[1], test::Message({P2P_CMD_DETAILS, 1, 2, 3, 4, 5})) << "cut at " << cut;
    EXPECT_FALSE(f.discarded) << "cut at " << cut;
    EXPECT_TRUE(f.state.buffer.empty());
  }
  // And one byte at a time.
  Framer f;
  for (uint8_t byte : script) f.Feed(Bytes{byte});
  EXPECT_EQ(f.messages.size(), 3u);
}

TEST(TcpFraming, SplitCommandWaitsAsPartial) {
  Framer f;
  const Bytes command = test::Short(P2P_CMD_REQ_PEER_LIST);
  // Seven bytes end inside the fixed header: two start bytes, two length bytes and three of the
  // four marker bytes. The length is already readable here, yet nothing may be delivered.
  f.Feed(Bytes(command.begin(), command.begin() + 7));
  EXPECT_TRUE(f.messages.empty());
  EXPECT_TRUE(f.state.partial);
  EXPECT_EQ(f.state.buffer.size(), 7u);
  f.Feed(Bytes(command.begin() + 7, command.end()));
  EXPECT_EQ(f.messages.size(), 1u);
  EXPECT_FALSE(f.state.partial);
}

TEST(TcpFraming, FramingErrorsDiscardTheWholeBuffer) {
  Bytes badMagic = test::Short(P2P_CMD_IM_ARB);
  badMagic[0] = 0x30;
  Bytes badTrailer = test::Short(P2P_CMD_IM_ARB);
  badTrailer.back() = 0;
  // Start bytes, marker and trailer are right, so the length alone is at fault. The smallest frame
  // is 2 + 2 + 4 + 1 = 9 bytes, with no payload at all.
  const Bytes lengthEight{0x29, 0x13, 8, 0, 0xCD, 0xAB, 0xAD, 0xDE, 0x13};
  // A walk that stepped forward by this length would stay on the same spot, so it has to end in a
  // discard.
  const Bytes lengthZero{0x29, 0x13, 0, 0};
  struct Case {
    const char* what;
    Bytes script;
  };
  // Where a valid command follows the bad bytes, it must be lost too: framing does not search
  // ahead for the next start bytes.
  const Case cases[] = {
      {"bad magic before complete commands", test::Join({badMagic, test::Short(P2P_CMD_ARB_END)})},
      {"bad trailer", test::Join({badTrailer, test::Short(P2P_CMD_ARB_END)})},
      {"length below 9", test::Join({lengthEight, test::Short(P2P_CMD_ARB_END)})},
      {"length zero", lengthZero},
      {"short remainder that cannot start a message", Bytes{0x00, 0x13}},
  };
  for (const Case& c : cases) {
    Framer f;
    f.Feed(c.script);
    EXPECT_TRUE(f.discarded) << c.what;
    EXPECT_TRUE(f.messages.empty()) << c.what;
    EXPECT_TRUE(f.state.buffer.empty()) << c.what;
    EXPECT_FALSE(f.state.partial) << c.what;
    // The connection goes on: the next command is framed normally.
    f.Feed(test::Short(P2P_CMD_ARB_END));
    EXPECT_EQ(f.messages.size(), 1u) << c.what;
  }
}

TEST(TcpFraming, CommandFourteenIsSkippedAndTheNextOneHandled) {
  Bytes fourteen = test::Short(P2P_CMD_IM_ARB);
  // The frame itself stays valid and only the command number is out of range, so just this message
  // is dropped and the walk goes on behind it.
  fourteen[kCommandOffset] = MAX_P2P_CMDS;
  Framer f;
  f.Feed(test::Join({fourteen, test::Short(P2P_CMD_DETAILS_OK)}));
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_EQ(f.messages[0], test::Short(P2P_CMD_DETAILS_OK));
}

TEST(TcpFraming, ShortRemainderThatCanStartAMessageIsKept) {
  Framer f;
  f.Feed(test::Join({test::Short(P2P_CMD_IM_ARB), Bytes{0x29}}));
  EXPECT_EQ(f.messages.size(), 1u);
  EXPECT_TRUE(f.state.partial);
  // Completes the kept 0x29 to a frame of 13 bytes, which matches its length field: 8 header
  // bytes, 4 payload bytes and the trailer.
  f.Feed(Bytes{0x13, 13, 0, 0xCD, 0xAB, 0xAD, 0xDE, 8, 0, 0, 0, 0x13});
  EXPECT_EQ(f.messages.size(), 2u);
}

// Dispatch -------------------------------------------------------------------------

struct RecordingSink : CommandSink {
  std::vector<std::string> calls;
  Bytes lastData;
  void OnConnectionEvent(ConnEvent event, std::span<const uint8_t>) override {
    calls.emplace_back(ConnEventName(event));
  }
  void OnEndArbitration() override { calls.emplace_back("end"); }
  void OnPeerList(std::span<const uint8_t>) override { calls.emplace_back("merge"); }
  void OnExtNotification(uint8_t module, std::span<const uint8_t> data) override {
    calls.push_back("notify " + std::to_string(module));
    lastData.assign(data.begin(), data.end());
  }
};

TEST(CommandDispatch, EachCommandReachesItsHandler) {
  struct Case {
    Bytes message;
    std::vector<std::string> calls;
  };
  Bytes zero = test::Short(P2P_CMD_IM_ARB);
  zero[kCommandOffset] = 0;
  Bytes negative = test::Short(P2P_CMD_IM_ARB);
  // The command byte is read as signed: 0xF0 is -16, so a check against the upper limit alone
  // would let it through.
  negative[kCommandOffset] = 0xF0;
  // Calls are compared in order, so a peer list must be merged before its event is raised. An
  // empty list means the command is ignored without any call.
  const Case cases[] = {
      {test::Short(P2P_CMD_IM_ARB), {"RECV_IM_ARB"}},
      {test::Short(P2P_CMD_YOURE_ARB), {"CN_EV_RECV_YOURE_ARB"}},
      {test::Short(P2P_CMD_ARB_CONFER), {"RECV_ARB_CONFER"}},
      {test::Short(P2P_CMD_END_ARBITRATION), {"end"}},
      {test::Short(P2P_CMD_REQ_DETAILS), {"RECV_REQ_DETAILS"}},
      {test::Message({P2P_CMD_DETAILS, 1, 2}), {"RECV_DETAILS"}},
      {test::Short(P2P_CMD_DETAILS_OK), {"RECV_DETAILS_OK"}},
      {test::Short(P2P_CMD_DETAILS_NOTOK), {"RECV_DETAILS_NOTOK"}},
      {test::Short(P2P_CMD_REQ_PEER_LIST), {"RECV_REQ_PEER_LIST"}},
      {test::Message({P2P_CMD_PEER_LIST, 0}), {"merge", "RECV_PEER_LIST"}},
      {test::Short(P2P_CMD_ARB_END), {"RECV_ARB_END"}},
      {test::Short(P2P_CMD_DISCOVER), {}},
      {zero, {}},
      {negative, {}},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    DispatchCommand(c.message, sink);
    EXPECT_EQ(sink.calls, c.calls) << "command " << int{static_cast<int8_t>(c.message[kCommandOffset])};
  }
}

TEST(CommandDispatch, NotificationsGoToModulesZeroAndOneOnly) {
  RecordingSink sink;
  // Nine bytes of framing and five of payload make 14. Taking off the framing, the command and the
  // module index, 14 - 11, leaves the three data bytes.
  DispatchCommand(test::Message({P2P_CMD_EXT_NOTIFY, 1, 0xA, 0xB, 0xC}), sink);
  EXPECT_EQ(sink.calls, std::vector<std::string>{"notify 1"});
  EXPECT_EQ(sink.lastData, (Bytes{0xA, 0xB, 0xC}));  // length - 11 bytes

  RecordingSink other;
  DispatchCommand(test::Message({P2P_CMD_EXT_NOTIFY, 2, 0xA}), other);
  DispatchCommand(test::Message({P2P_CMD_EXT_NOTIFY}), other);  // no module index at all
  EXPECT_TRUE(other.calls.empty());
}

}  // namespace
}  // namespace peer_engine
