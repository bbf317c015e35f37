// Wire layouts of both directions, byte for byte, and the status table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_mode.h"
#include "remote_display/session/protocol.h"
#include "remote_display/session/recorder_codec.h"
#include "remote_display/session/session_settings.h"
#include "remote_display/session/status_texts.h"

namespace remote_display {
namespace {

// Takes ints so that literals such as 0xFE can be listed without narrowing errors. Each value is
// cut to its low eight bits, so one above 255 would wrap silently.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int value : values) bytes.push_back(static_cast<uint8_t>(value));
  return bytes;
}

// Turns an encoder's fixed-size array into a vector so that both sides of a comparison have one
// type. The lengths are then compared too, and a missing or extra trailing byte fails the test.
template <std::size_t N>
std::vector<uint8_t> Bytes(const std::array<uint8_t, N>& array) {
  return std::vector<uint8_t>(array.begin(), array.end());
}

TEST(Protocol, Constants) {
  EXPECT_EQ(RemoteDisplayPort, 976);
  EXPECT_EQ(RemoteDisplayVersion, "1.0.0.10");
}

TEST(Protocol, ViewerMessagesAreLittleEndianWithTheirCodes) {
  // Negative values travel as 16-bit two's complement, low byte first: -2 is 0xFFFE and goes out
  // as FE FF behind the code 3.
  EXPECT_EQ(Bytes(EncodeControlRequest({-2})), Bytes({3, 0, 0xFE, 0xFF}));
  EXPECT_EQ(Bytes(EncodeMouseEvent({MessageCode::kLeftButtonDown, 0x0102, -1})),
            Bytes({2, 0, 2, 1, 0xFF, 0xFF}));
  // 640 is 0x0280, so the x coordinate is sent as 80 02.
  EXPECT_EQ(Bytes(EncodeMouseEvent({MessageCode::kLeftButtonUp, 640, 7})),
            Bytes({4, 0, 0x80, 2, 7, 0}));
  // The key codes do not fit in one byte: 0, 1 is 0x0100 for key down and 1, 1 is 0x0101 for key
  // up, so these two lines also pin the byte order of the code itself.
  EXPECT_EQ(Bytes(EncodeKeyEvent({MessageCode::kKeyDown, 37})), Bytes({0, 1, 37, 0}));
  EXPECT_EQ(Bytes(EncodeKeyEvent({MessageCode::kKeyUp, 0x1234})), Bytes({1, 1, 0x34, 0x12}));
}

TEST(Protocol, CredentialsOf25CharactersFillFiftyTwoBytesAndZeroTheRest) {
  std::u16string name(25, u'n');
  std::u16string longPassword(40, u'p');
  auto bytes = EncodeCredentials(MakeCredentials(name, longPassword));
  // A two-byte code, then 100 bytes of user name from offset 2 and 100 bytes of password from
  // offset 102. This has to be an ASSERT because the loops below index up to byte 201.
  ASSERT_EQ(bytes.size(), 202u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 0);
  // Each character is one UTF-16 unit of two bytes, the letter first and a zero after it. Unit 24,
  // the last one, lands at offsets 50 and 51 for the name and 150 and 151 for the password.
  for (std::size_t i = 0; i < 25; ++i) {
    EXPECT_EQ(bytes[2 + 2 * i], 'n');
    EXPECT_EQ(bytes[3 + 2 * i], 0);
    EXPECT_EQ(bytes[102 + 2 * i], 'p') << "password cut to 25 characters";
  }
  // Counts within each 100-byte field, so i = 99 is byte 101 for the name and byte 201, the end of
  // the record, for the password.
  for (std::size_t i = 52; i < 100; ++i) {
    EXPECT_EQ(bytes[2 + i], 0) << "user name byte " << i;
    EXPECT_EQ(bytes[102 + i], 0) << "password byte " << i;
  }
}

// The limit is 25 units, but a cut there must not leave half a pair behind. The password has 24 +
// 2 = 26 units; keeping 25 would end it on a lone high surrogate, so the whole pair is dropped and
// 24 remain.
TEST(Protocol, CredentialsKeepUtf16AndNeverSplitASurrogatePair) {
  std::u16string name = u"\u00e9";  // one unit outside ASCII
  std::u16string password(24, u'x');
  password += u"\U0001F600";  // a pair at units 25 and 26: it does not fit
  auto record = MakeCredentials(name, password);
  auto bytes = EncodeCredentials(record);
  // U+00E9 goes out as the single unit E9 00, not as the two bytes C3 A9 that UTF-8 would give.
  EXPECT_EQ(bytes[2], 0xE9);
  EXPECT_EQ(bytes[3], 0x00);
  EXPECT_EQ(CredentialsText(record.password).size(), 24u);
  // The low byte of unit 24, where the high surrogate 0xD83D would have put 3D had the pair been
  // split.
  EXPECT_EQ(bytes[102 + 48], 0);
}

TEST(Protocol, EmptyCredentialsAreACodeAndZeros) {
  auto bytes = EncodeCredentials(MakeCredentials(u"", u""));
  EXPECT_EQ(bytes[0], 1);
  // Starts at 1 to include the high byte of the code, which is zero as well.
  for (std::size_t i = 1; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0) << i;
}

TEST(Protocol, VersionAcceptance) {
  struct Case {
    const char* version;
    bool accepted;
  } cases[] = {
      {"1.0.0.10", true},
      {"1.0.0.10 build 77", true},  // bytes 8 to 19 are not looked at
      {"1.0.0.1", false},           // shorter, ended by a zero byte
      {"1.0.0.11", false},
      {"2.0.0.10", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto greeting = EncodeGreeting(c.version, 0, 0);
    // The version field follows the two-byte lead of the greeting and is 20 bytes long, hence the
    // subspan at 2.
    EXPECT_EQ(VersionAccepted(std::span<const uint8_t>(greeting).subspan(2, 20)), c.accepted)
        << c.version;
  }
  // A span too short to hold the version is refused, not read past its end.
  EXPECT_FALSE(VersionAccepted(std::span<const uint8_t>()));
}

TEST(Protocol, RecorderRecordsRoundTrip) {
  Greeting greeting;
  // A negative timeout and a lead with its top bit set show that the first stays signed and the
  // second unsigned on the way through.
  auto greetingBytes = EncodeGreeting("1.0.0.10", -5, 1, 0xBEEF);
  ASSERT_TRUE(DecodeGreeting(greetingBytes, &greeting));
  EXPECT_EQ(greeting.lead, 0xBEEF);
  EXPECT_EQ(greeting.sessionTimeout, -5);
  EXPECT_EQ(greeting.admission, 1u);
  // One byte short of the 28 that the lead (2), version (20), timeout (2) and admission (4) take
  // up: a partial greeting must not decode.
  EXPECT_FALSE(DecodeGreeting(std::span<const uint8_t>(greetingBytes).first(27), &greeting));

  // Six 32-bit fields make 24 bytes. -1 and 0x7FFFFFFF check that coordinates keep their sign and
  // full range, and the 23-byte prefix below must be refused.
  FrameHeader header{7, 100, -1, 2, 300, 0x7FFFFFFF};
  FrameHeader decoded;
  auto headerBytes = EncodeFrameHeader(header);
  ASSERT_TRUE(DecodeFrameHeader(headerBytes, &decoded));
  EXPECT_EQ(decoded.reserved, 7u);
  EXPECT_EQ(decoded.count, 100u);
  EXPECT_EQ(decoded.left, -1);
  EXPECT_EQ(decoded.bottom, 0x7FFFFFFF);
  EXPECT_FALSE(DecodeFrameHeader(std::span<const uint8_t>(headerBytes).first(23), &decoded));

  FlagsWord flags;
  auto status = EncodeStatusMessage(19, true);
  ASSERT_TRUE(DecodeFlagsWord(status, &flags));
  EXPECT_TRUE(flags.status());
  EXPECT_TRUE(flags.secureZone());
  uint32_t code = 0;
  // The status code sits right behind the four-byte flags word.
  ASSERT_TRUE(DecodeStatusCode(std::span<const uint8_t>(status).subspan(4), &code));
  EXPECT_EQ(code, 19u);
  // 0xFFFFFFFC sets every bit except the lowest two, so both accessors must read false. A decoder
  // that tested the whole word for non-zero would fail here.
  ASSERT_TRUE(DecodeFlagsWord(EncodeFlagsWord(0xFFFFFFFCu), &flags));
  EXPECT_FALSE(flags.status()) << "bits 2 to 31 are not interpreted";
  EXPECT_FALSE(flags.secureZone());
}

// Four messages of 4, 202, 6 and 4 bytes are joined into one stream, as TCP would deliver them
// without boundaries. Each decode must report how many bytes it consumed, because the next one
// starts exactly there.
TEST(Protocol, ViewerMessagesDecodeAsTheRecorderReadsThem) {
  std::vector<uint8_t> stream;
  auto append = [&](auto array) { stream.insert(stream.end(), array.begin(), array.end()); };
  append(EncodeControlRequest({42}));
  append(EncodeCredentials(MakeCredentials(u"admin", u"secret")));
  append(EncodeMouseEvent({MessageCode::kLeftButtonUp, -3, 500}));
  append(EncodeKeyEvent({MessageCode::kKeyUp, 65}));

  std::span<const uint8_t> rest(stream);
  ViewerMessage message;
  std::size_t consumed = 0;
  // Three bytes hold a complete code but not the four-byte message, so the decoder has to ask for
  // more rather than guess.
  ASSERT_EQ(DecodeViewerMessage(rest.first(3), &message, &consumed), ViewerDecodeResult::kNeedMore);
  ASSERT_EQ(DecodeViewerMessage(rest, &message, &consumed), ViewerDecodeResult::kMessage);
  EXPECT_EQ(message.code, MessageCode::kControlRequest);
  EXPECT_EQ(message.webUserId, 42);
  rest = rest.subspan(consumed);
  // The same check at the longest message: 201 of its 202 bytes are still not enough.
  ASSERT_EQ(DecodeViewerMessage(rest.first(201), &message, &consumed), ViewerDecodeResult::kNeedMore);
  ASSERT_EQ(DecodeViewerMessage(rest, &message, &consumed), ViewerDecodeResult::kMessage);
  EXPECT_EQ(CredentialsText(message.credentials.userName), u"admin");
  EXPECT_EQ(CredentialsText(message.credentials.password), u"secret");
  rest = rest.subspan(consumed);
  ASSERT_EQ(DecodeViewerMessage(rest, &message, &consumed), ViewerDecodeResult::kMessage);
  EXPECT_EQ(message.code, MessageCode::kLeftButtonUp);
  EXPECT_EQ(message.x, -3);
  EXPECT_EQ(message.y, 500);
  rest = rest.subspan(consumed);
  ASSERT_EQ(DecodeViewerMessage(rest, &message, &consumed), ViewerDecodeResult::kMessage);
  EXPECT_EQ(message.code, MessageCode::kKeyUp);
  EXPECT_EQ(message.virtualKey, 65);
  // The last message must use up the stream exactly, which catches a wrong length in any earlier
  // step.
  EXPECT_EQ(consumed, rest.size());
  // Four bytes are enough for the short messages, so it is the code 9 that is rejected here, not
  // the length.
  std::vector<uint8_t> unknown = {9, 0, 0, 0};
  EXPECT_EQ(DecodeViewerMessage(unknown, &message, &consumed), ViewerDecodeResult::kUnknownCode);
}

// The status table, typed here from the user documentation rather than copied from the
// code, so a changed blank shows.
TEST(StatusTable, EveryCodeHasItsTextButtonAndAction) {
  // Two prefixes that differ in the blank before the colon and the number after it. Only code 51
  // uses the second one.
  const std::string a = "Status:               ";
  const std::string b = "Status :             ";
  struct Row {
    uint32_t code;
    StatusAction action;
    std::string text;
    const char* button;
  };
  const std::string take = "Take Control", release = "Release Control";
  // The button offers the way out of the current mode: texts in control mode go with "Release
  // Control", those in view mode with "Take Control". Texts are compared character for character,
  // blanks and spelling included, and several codes may share one, as 1, 7 and 8 do.
  const Row rows[] = {
      {0, StatusAction::kGrant, a + "Control Mode", "Release Control"},
      {31, StatusAction::kGrant, a + "Control Mode", "Release Control"},
      {51, StatusAction::kRelease, b + "View Mode", "Take Control"},
      {54, StatusAction::kFailedInViewMode, a + "View Mode (Last Action Failed. Please Try Again)", "Take Control"},
      {55, StatusAction::kFailedInControlMode, a + "Control Mode (Last Action Failed. Please Try Again)", "Release Control"},
      {1, StatusAction::kRefusal, a + "View Mode (Invalid user name or password)", "Take Control"},
      {7, StatusAction::kRefusal, a + "View Mode (Invalid user name or password)", "Take Control"},
      {8, StatusAction::kRefusal, a + "View Mode (Invalid user name or password)", "Take Control"},
      {2, StatusAction::kRefusal, a + "View Mode (Password module not initialized)", "Take Control"},
      {5, StatusAction::kRefusal, a + "View Mode (Invalid user ID)", "Take Control"},
      {9, StatusAction::kRefusal, a + "View Mode (Access denied for this day)", "Take Control"},
      {10, StatusAction::kRefusal, a + "View Mode (Access denied for this time)", "Take Control"},
      {11, StatusAction::kRefusal, a + "View Mode (Access denied to login to this page)", "Take Control"},
      {13, StatusAction::kRefusal, a + "View Mode (Invalid arguments)", "Take Control"},
      {18, StatusAction::kRefusal, a + "View Mode (Password expired. Contact administrator)", "Take Control"},
      {19, StatusAction::kRefusal, a + "View Mode (User account locked. Contact administrator)", "Take Control"},
      {20, StatusAction::kRefusal, a + "View Mode (Not enough permission level)", "Take Control"},
      {24, StatusAction::kRefusal, a + "View Mode (Unknown error)", "Take Control"},
      {30, StatusAction::kRefusal, a + "View Mode (Change password for first time - CFR Rule)", "Take Control"},
      {35, StatusAction::kRefusal, a + "View Mode (Server error)", "Take Control"},
      {36, StatusAction::kRefusal, a + "View Mode (Invalid user)", "Take Control"},
      {37, StatusAction::kRefusal, a + "View Mode (User not logged in)", "Take Control"},
      {38, StatusAction::kRefusal, a + "View Mode (User logged off)", "Take Control"},
      {40, StatusAction::kRefusal, a + "View Mode (Web access disabled)", "Take Control"},
      {41, StatusAction::kRefusal, a + "View Mode (Password system disabled )", "Take Control"},
      {50, StatusAction::kRefusal, a + "View Mode (User do not have enough previlige to remotely control)", "Take Control"},
      {52, StatusAction::kRefusal, a + "View Mode (Local editing in progress)", "Take Control"},
      {53, StatusAction::kRefusal, a + "View Mode (Another remote user currently accessing in control mode)", "Take Control"},
  };
  std::vector<uint32_t> listed;
  for (const Row& row : rows) {
    auto found = FindStatusRow(row.code);
    // Stops the test on a missing row, since the lines below dereference the result.
    ASSERT_TRUE(found) << row.code;
    EXPECT_EQ(found->action, row.action) << row.code;
    // Widening char by char is a valid conversion to UTF-16 here because the expected texts are
    // plain ASCII.
    EXPECT_EQ(std::u16string(found->statusText), std::u16string(row.text.begin(), row.text.end()))
        << row.code;
    std::string button = row.button;
    EXPECT_EQ(std::u16string(found->buttonText), std::u16string(button.begin(), button.end()))
        << row.code;
    listed.push_back(row.code);
  }
  // The other half of the check: codes without a row above, such as 3 or 12, must find nothing. A
  // new status code therefore needs a row here as well as in the table.
  for (uint32_t code = 0; code < 300; ++code) {
    if (std::find(listed.begin(), listed.end(), code) == listed.end()) {
      EXPECT_FALSE(FindStatusRow(code)) << "code " << code << " must be ignored";
    }
  }
  EXPECT_FALSE(FindStatusRow(0xFFFFFFFFu));
}

TEST(StatusTable, FixedTextsKeepTheirBlanks) {
  EXPECT_EQ(kStatusConnecting, u"Status :             Connecting...");
  EXPECT_EQ(kStatusAlreadyViewing, u"Status :             User already remote viewing");
  EXPECT_EQ(kStatusVersionMismatch, u"Status:               Mismatch in the Vistorel Version.");
  // Ends in a blank so that whatever is appended follows without one of its own.
  EXPECT_EQ(kStatusConnectingToPrefix, u"Status:               Connecting to ");
}

}  // namespace
}  // namespace remote_display

namespace remote_display {
namespace {

// Types 0 and 1 have sizes of their own; others, here 7 and the negative -1, fall back to 320 ×
// 240.
TEST(SessionSettings, ScreenSizeByRecorderTypeAndAddressCut) {
  struct Case {
    int16_t type;
    bool zy;
    int32_t width, height;
  } cases[] = {{0, false, 320, 240}, {1, false, 800, 600}, {7, false, 320, 240},
               {0, true, 640, 480},  {1, true, 1024, 768}, {7, true, 320, 240},
               {-1, true, 320, 240}};
  for (const Case& c : cases) {
    ScreenSize size = ScreenSizeForRecorderType(c.type, c.zy);
    EXPECT_EQ(size.width, c.width) << c.type << " " << c.zy;
    EXPECT_EQ(size.height, c.height) << c.type << " " << c.zy;
  }
  EXPECT_EQ(CutAtFirstColon(u"10.0.0.5:8080"), u"10.0.0.5");
  // The first colon decides, not the last: "recorder:a:b" loses both parts. Text without a colon
  // comes back whole, and a leading colon leaves nothing.
  EXPECT_EQ(CutAtFirstColon(u"recorder:a:b"), u"recorder");
  EXPECT_EQ(CutAtFirstColon(u"plain"), u"plain");
  EXPECT_EQ(CutAtFirstColon(u":x"), u"");
}

}  // namespace
}  // namespace remote_display
