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

}  // namespace
