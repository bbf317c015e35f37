// Outside text escaped for trace lines, byte and UTF-16 forms.
#include "trace_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ByteCase {
  const char* name;
  // A std::string because one row holds a NUL byte; that row passes its length, 4, since a plain
  // literal would end at the NUL.
  std::string in;
  std::string out;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of a dump of the
// object's bytes.
void PrintTo(const ByteCase& c, std::ostream* out) { *out << c.name; }

const ByteCase kByteCases[] = {
    {"PlainNameStays", "recorder-7.example", "recorder-7.example"},
    {"EmptyStaysEmpty", "", ""},
    {"BlankAndTildeAreTheEdgesOfPrintable", " ~", " ~"},
    {"LineBreaksCannotForgeALine", "a\r\nb", "a\\x0d\\x0ab"},
    {"TerminalEscapeIsDefused", "\x1b[31mred", "\\x1b[31mred"},
    {"NulAndDeleteAreEscaped", std::string("x\0y\x7f", 4), "x\\x00y\\x7f"},
    {"HighBytesAreNotSignExtended", "\xc3\xa9\xff", "\\xc3\\xa9\\xff"},
    {"BackslashAndQuoteAreDoubledUp", "a\\\"b", "a\\\\\\\"b"},
    {"AnEscapeInTheInputCannotPassForOne", "\\x41", "\\\\x41"},
};

class EscapeBytes : public ::testing::TestWithParam<ByteCase> {};

TEST_P(EscapeBytes, GivesItsText) { EXPECT_EQ(trace_text::Escape(std::string_view(GetParam().in)), GetParam().out); }

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, EscapeBytes, ::testing::ValuesIn(kByteCases),
                         [](const ::testing::TestParamInfo<ByteCase>& param) { return param.param.name; });

TEST(Escape, Utf16UnitsOutsidePrintableAsciiAreWrittenAsUnits) {
  EXPECT_EQ(trace_text::Escape(std::u16string_view(u"Ger\u00e4t 7")), "Ger\\u00e4t 7");
  // U+1F600 lies beyond 16 bits and takes two units, d83d and de00, each escaped by itself.
  EXPECT_EQ(trace_text::Escape(std::u16string_view(u"\n\"\\\U0001F600")), "\\u000a\\\"\\\\\\ud83d\\ude00");
  EXPECT_EQ(trace_text::Escape(std::u16string_view(u"\uffff")), "\\uffff");
}

TEST(Escape, TextBeyondTheLimitIsLeftOutAndMarked) {
  const std::string longName(1000, 'n');
  EXPECT_EQ(trace_text::Escape(std::string_view(longName)), std::string(trace_text::kDefaultLimit, 'n') + "...");
  // The limit counts units of the input, not of the output: two of three bytes are kept and make
  // eight characters before the dots. A text of exactly the limit, as in the next line, gets no
  // dots.
  EXPECT_EQ(trace_text::Escape(std::string_view("\x01\x02\x03"), 2), "\\x01\\x02...");
  EXPECT_EQ(trace_text::Escape(std::string_view("abc"), 3), "abc");
  EXPECT_EQ(trace_text::Escape(std::u16string_view(u"abcd"), 1), "a...");
}

}  // namespace
