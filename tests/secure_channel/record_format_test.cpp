// Reading a buffered ClientHello: the requested name, and no read past the bytes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/time.h"
#include "platform/trace.h"
#include "secure_channel/record_format.h"
#include "test_support.h"

namespace {

using namespace sc;

// The pair lives just for this call, which is enough because FirstClientHello returns the bytes as
// its own vector.
std::vector<uint8_t> RealClientHello(const char* target) {
  sctest::ContextPair pair;
  return sctest::FirstClientHello(pair, target);
}

// A ClientHello record with the given server name list entries (type, name).
std::vector<uint8_t> HandMadeHello(const std::vector<std::pair<uint8_t, std::string>>& entries) {
  // Each entry is a type byte, a two-byte length with the high byte first, and the name.
  // "overrun.test" has 12 characters and so makes an entry of 15 bytes.
  std::vector<uint8_t> list;
  for (const auto& [type, name] : entries) {
    list.push_back(type);
    list.push_back(static_cast<uint8_t>(name.size() >> 8));
    list.push_back(static_cast<uint8_t>(name.size()));
    list.insert(list.end(), name.begin(), name.end());
  }
  // Extension type 0 carries the server name. Its length counts the two bytes of the list length
  // as well, hence the + 2: a list of 15 bytes gives an extension length of 17 and a list length
  // of 15.
  std::vector<uint8_t> extension = {0, 0, static_cast<uint8_t>((list.size() + 2) >> 8),
                                    static_cast<uint8_t>(list.size() + 2), static_cast<uint8_t>(list.size() >> 8),
                                    static_cast<uint8_t>(list.size())};
  extension.insert(extension.end(), list.begin(), list.end());
  std::vector<uint8_t> other = {0x00, 0x0b, 0x00, 0x02, 0x01, 0x00};  // point formats first
  // The body starts with version 3,3 and 32 random bytes. Then come an empty session id, one
  // cipher suite in two bytes, and one compression method.
  std::vector<uint8_t> body = {3, 3};
  body.insert(body.end(), 32, 0xAB);
  body.insert(body.end(), {0, 0, 2, 0x13, 0x01, 1, 0});
  std::size_t extensionsLength = other.size() + extension.size();
  body.push_back(static_cast<uint8_t>(extensionsLength >> 8));
  body.push_back(static_cast<uint8_t>(extensionsLength));
  body.insert(body.end(), other.begin(), other.end());
  body.insert(body.end(), extension.begin(), extension.end());
  // Bytes 0 to 4 are the record header and bytes 5 to 8 the handshake header, whose four bytes the
  // record length includes. For "overrun.test" the body is 70 bytes, the record length 74 and the
  // whole vector 79. The tests below change bytes by these offsets.
  std::vector<uint8_t> record = {22, 3, 1, static_cast<uint8_t>((body.size() + 4) >> 8),
                                 static_cast<uint8_t>(body.size() + 4), 1, 0,
                                 static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
  record.insert(record.end(), body.begin(), body.end());
  return record;
}

TEST(ExtractServerName, ReadsTheNameOfARealClientHello) {
  std::vector<uint8_t> hello = RealClientHello("recorder.example");
  ASSERT_TRUE(HoldsCompleteClientHello(hello));
  EXPECT_EQ(ExtractServerName(hello), "recorder.example");
}

TEST(ExtractServerName, AnAddressTargetSendsNoName) {
  std::vector<uint8_t> hello = RealClientHello("127.0.0.1");
  // An empty name is also what an incomplete hello gives, so this check has to pass before the
  // empty result can mean that no name was sent.
  ASSERT_TRUE(HoldsCompleteClientHello(hello));
  EXPECT_EQ(ExtractServerName(hello), "");
}

TEST(ExtractServerName, TakesTheFirstHostNameEntry) {
  // The entry of type 7 is stepped over by its length, and the first entry of type 0 wins over the
  // second.
  EXPECT_EQ(ExtractServerName(HandMadeHello({{7, "not a host"}, {0, "first.test"}, {0, "second.test"}})),
            "first.test");
  EXPECT_EQ(ExtractServerName(HandMadeHello({{7, "only another type"}})), "");
}

// Every prefix of a hello is either not yet whole or gives nothing; none reads past it.
TEST(ExtractServerName, EveryTruncationGivesEmptyText) {
  std::vector<uint8_t> hello = RealClientHello("truncated.example");
  // The loop stops one byte short of the full hello, the first size that would count as complete.
  for (std::size_t size = 0; size < hello.size(); ++size) {
    std::vector<uint8_t> prefix(hello.begin(), hello.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(HoldsCompleteClientHello(prefix)) << size;
    EXPECT_EQ(ExtractServerName(prefix), "") << size;
  }
}

TEST(ExtractServerName, LengthsThatOverrunTheMessageGiveEmptyText) {
  std::vector<uint8_t> hello = HandMadeHello({{0, "overrun.test"}});
  ASSERT_EQ(ExtractServerName(hello), "overrun.test");
  // The name entry claims more bytes than remain.
  std::vector<uint8_t> longName = hello;
  // The name ends the record, so its length field sits just before it: 79 - 12 - 2 = 65. Setting
  // the high byte to 0x40 turns the length 12 into 0x400C, or 16396.
  std::size_t nameLengthAt = longName.size() - std::string("overrun.test").size() - 2;
  longName[nameLengthAt] = 0x40;
  EXPECT_EQ(ExtractServerName(longName), "");
  // The message length claims less than the extensions need.
  std::vector<uint8_t> shortBody = hello;
  // Byte 8 is the low byte of the handshake length. It goes from 70 to 66 while the record length
  // stays as it was, so the extensions run four bytes past the message.
  shortBody[8] = static_cast<uint8_t>(shortBody[8] - 4);
  EXPECT_EQ(ExtractServerName(shortBody), "");
  // Not a handshake record, or not a ClientHello.
  std::vector<uint8_t> notHandshake = hello;
  // Byte 0 is the record's content type and byte 5 the handshake message type.
  notHandshake[0] = 23;
  EXPECT_EQ(ExtractServerName(notHandshake), "");
  std::vector<uint8_t> notHello = hello;
  notHello[5] = 2;
  EXPECT_EQ(ExtractServerName(notHello), "");
}

// A client names whatever it likes: the trace shows its bytes escaped, so a name cannot
// forge a trace line or drive the terminal that shows the trace.
TEST(ExtractServerName, TracesTheNameEscaped) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("server_name_trace_" + std::to_string(platform::TickCount64()) + ".log");
  ASSERT_TRUE(platform::SetEnvironmentValue("RL_TRACE_SECURE_CHANNEL", file.string().c_str()));
  // The trace settings are reset after each change of the variable, here and below, so that the
  // change takes effect for the calls that follow.
  platform::ResetTraceSettings();
  const std::string name = "evil\r\n00:00 forged line\x1b[2J";
  // The caller still gets the raw name; the escaping applies to the trace text alone. The entry of
  // type 7 is there because its data is traced as well.
  EXPECT_EQ(ExtractServerName(HandMadeHello({{7, "other\ttype"}, {0, name}})), name);
  platform::SetEnvironmentValue("RL_TRACE_SECURE_CHANNEL", nullptr);
  platform::ResetTraceSettings();

  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // The file is closed before it is removed, since Windows refuses to delete a file that is still
  // open this way.
  in.close();
  std::filesystem::remove(file);
  EXPECT_NE(text.str().find("Requested name \"evil\\x0d\\x0a00:00 forged line\\x1b[2J\""), std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("data \"other\\x09type\""), std::string::npos) << text.str();
  // The raw escape and tab bytes must be missing too, not just accompanied by their escaped forms.
  EXPECT_EQ(text.str().find('\x1b'), std::string::npos);
  EXPECT_EQ(text.str().find('\t'), std::string::npos);
}

TEST(TlsRecordSize, TellsWholePartialAndImpossibleRecords) {
  // The five header bytes announce two bytes of data, so the record takes 7 and the trailing 'x'
  // belongs to whatever follows.
  const uint8_t whole[] = {23, 3, 3, 0, 2, 'h', 'i', 'x'};
  EXPECT_EQ(TlsRecordSize(whole, sizeof whole), 7);
  // Six bytes lack one byte of data and four bytes lack part of the header. Both give 0, which
  // asks for more input, while -1 means that more input cannot help.
  EXPECT_EQ(TlsRecordSize(whole, 6), 0);
  EXPECT_EQ(TlsRecordSize(whole, 4), 0);
  const uint8_t notTls[] = {'R', 'F', 'B', ' ', '0'};
  EXPECT_EQ(TlsRecordSize(notTls, sizeof notTls), -1);
  // 0x4801 is 18433, one more than the 16384 + 2048 bytes that TLS 1.2 allows an encrypted record.
  const uint8_t tooLong[] = {23, 3, 3, 0x48, 0x01};
  EXPECT_EQ(TlsRecordSize(tooLong, sizeof tooLong), -1);
}

}  // namespace
