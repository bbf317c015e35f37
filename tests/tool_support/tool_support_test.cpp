/*
 * ParseNumber and ParseSeconds share one contract: they return whether the text was accepted and
 * write through the pointer only if it was. Each case presets the output with kUntouched and
 * compares it afterwards, so a refusal that still writes something is caught.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "tool_support/parse_number.h"

namespace {

using tool_support::ParseNumber;

// No accepted row expects this number, so finding it after a call means nothing was written.
constexpr long long kUntouched = 12345;

struct Case {
  std::string_view text;
  long long low;
  long long high;
  bool accepted;
  long long value;  // what an accepted text gives; a refused one leaves the value alone
};

// The 20-digit row does not fit in a long long and must be refused, not wrapped. The last row is a
// view of 3 characters into "123456"; it gives 123 only if the parser stops at the view's length
// instead of looking for a terminator.
const Case kCases[] = {
    {"976", 1, 65535, true, 976},
    {"1", 1, 65535, true, 1},
    {"65535", 1, 65535, true, 65535},
    {"0", 1, 65535, false, kUntouched},
    {"65536", 1, 65535, false, kUntouched},
    {"-32768", -32768, 32767, true, -32768},
    {"-32769", -32768, 32767, false, kUntouched},
    {"-0", 0, 86400, true, 0},
    {"007", 0, 255, true, 7},
    {"4294967295", 0, 0xFFFFFFFFLL, true, 0xFFFFFFFFLL},
    {"4294967296", 0, 0xFFFFFFFFLL, false, kUntouched},
    {"99999999999999999999", 0, 0xFFFFFFFFLL, false, kUntouched},
    {"", 0, 10, false, kUntouched},
    {"-", 0, 10, false, kUntouched},
    {"+5", 0, 10, false, kUntouched},
    {" 5", 0, 10, false, kUntouched},
    {"5 ", 0, 10, false, kUntouched},
    {"5x", 0, 10, false, kUntouched},
    {"0x10", 0, 100, false, kUntouched},
    {"1.5", 0, 10, false, kUntouched},
    {std::string_view("123456", 3), 0, 1000000, true, 123},
};

TEST(ParseNumber, WholeDecimalNumbersWithinTheRangeOnly) {
  for (const Case& c : kCases) {
    long long value = kUntouched;
    EXPECT_EQ(ParseNumber(c.text, c.low, c.high, &value), c.accepted) << '"' << c.text << '"';
    EXPECT_EQ(value, c.value) << '"' << c.text << '"';
  }
}

struct SecondsCase {
  std::string_view text;
  bool accepted;
  long long milliseconds;  // what an accepted text gives; a refused one leaves the value alone
};

// Digits past the third decimal are dropped, so "2.0005" gives 2000. The limit includes its
// fraction: "3600.0" equals it and passes, "3600.5" does not.
const SecondsCase kSecondsCases[] = {
    {"20", true, 20000},       {"0", true, 0},           {"1.5", true, 1500},
    {"0.25", true, 250},       {"2.0005", true, 2000},   {"3600", true, 3600000},
    {"3600.0", true, 3600000}, {"3600.5", false, kUntouched}, {"3601", false, kUntouched},
    {"abc", false, kUntouched}, {"", false, kUntouched},  {"1.", false, kUntouched},
    {".5", false, kUntouched},  {"1.5s", false, kUntouched}, {"1e3", false, kUntouched},
    {"-1", false, kUntouched},  {"+1", false, kUntouched}, {"1,5", false, kUntouched},
    {"1.2.3", false, kUntouched}, {" 1", false, kUntouched}, {"99999999999999999999", false, kUntouched},
};

TEST(ParseSeconds, DigitsWithAnOptionalFractionWithinTheLimitOnly) {
  for (const SecondsCase& c : kSecondsCases) {
    long long milliseconds = kUntouched;
    EXPECT_EQ(tool_support::ParseSeconds(c.text, 3600, &milliseconds), c.accepted) << '"' << c.text << '"';
    EXPECT_EQ(milliseconds, c.milliseconds) << '"' << c.text << '"';
  }
}

}  // namespace
