#include <gtest/gtest.h>

#include <cstring>

#include "platform/text.h"

namespace {

TEST(Text, Utf8AndUtf16RoundTrip) {
  const std::string samples[] = {"", "plain", "gr\xC3\xBC\xC3\x9F" "e", "\xE2\x82\xAC 5",
                                 "\xF0\x9F\x93\xBA screen"};
  for (const std::string& sample : samples) {
    EXPECT_EQ(platform::Utf16ToUtf8(platform::Utf8ToUtf16(sample)), sample);
  }
  EXPECT_EQ(platform::Utf8ToUtf16("\xF0\x9F\x93\xBA").size(), 2u);
}

TEST(Text, IllFormedInputBecomesReplacementCharacters) {
  EXPECT_EQ(platform::Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(platform::Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");   // overlong
  EXPECT_EQ(platform::Utf8ToUtf16("\xE2\x82"), u"\uFFFD\uFFFD");   // truncated
  EXPECT_EQ(platform::Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // surrogate
  EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

TEST(Text, BoundedCopiesNeverOverrunAndAlwaysTerminate) {
  char narrow[6];
  std::memset(narrow, 'x', sizeof narrow);
  EXPECT_EQ(platform::CopyBounded(narrow, 4, "abcdef"), 3u);
  EXPECT_STREQ(narrow, "abc");
  EXPECT_EQ(narrow[4], 'x');
  // A multi-byte sequence is not split: "ab" + U+20AC needs 5 bytes.
  EXPECT_EQ(platform::CopyBounded(narrow, 5, "ab\xE2\x82\xAC"), 2u);
  EXPECT_STREQ(narrow, "ab");
  EXPECT_EQ(platform::CopyBounded(narrow, 0, "abc"), 0u);

  char16_t wide[4];
  EXPECT_EQ(platform::CopyBounded(wide, 4, u"abcdef"), 3u);
  EXPECT_EQ(std::u16string(wide), u"abc");
  EXPECT_EQ(platform::CopyBounded(wide, 4, u"ab\U0001F4FA"), 2u);  // pair kept whole
  EXPECT_EQ(platform::BoundedLength(u"abcd", 3), 3u);
  const char full[3] = {'a', 'b', 'c'};
  EXPECT_EQ(platform::BoundedLength(full, 3), 3u);
}

// The host's code page differs between systems (UTF-8, an ANSI code page); what holds on
// all of them: ASCII and the Latin letters below survive the round trip, and a cut
// field holds whole characters only.
TEST(Text, NarrowTextRoundTripsAndIsCutBetweenCharacters) {
  const std::u16string sample = u"ab\u20ACd\u00E9f";
  EXPECT_EQ(platform::NarrowToUtf16(platform::Utf16ToNarrow(sample)), sample);
  EXPECT_EQ(platform::Utf16ToNarrow(u"plain"), "plain");
  for (std::size_t capacity = 1; capacity <= 12; ++capacity) {
    char field[12];
    std::memset(field, 'x', sizeof field);
    const std::size_t copied = platform::CopyNarrow(field, capacity, sample);
    ASSERT_LT(copied, capacity);
    EXPECT_EQ(field[copied], '\0');
    const std::u16string back = platform::NarrowToUtf16(std::string_view(field, copied));
    EXPECT_EQ(back, sample.substr(0, back.size())) << "capacity " << capacity;
    // Cut as late as possible: the next character would not have fitted.
    if (back.size() < sample.size()) {
      EXPECT_GT(copied + platform::Utf16ToNarrow(sample.substr(back.size(), 1)).size(), capacity - 1);
    }
  }
  char untouched = 'x';
  EXPECT_EQ(platform::CopyNarrow(&untouched, 0, sample), 0u);
  EXPECT_EQ(untouched, 'x');
}

}  // namespace
