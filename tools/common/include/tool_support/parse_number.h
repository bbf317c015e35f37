#pragma once
// Numbers on the tools' command lines and in their commands.

#include <string_view>

namespace tool_support {

// True and `value` set when `text` is a whole decimal number from `low` to `high`: an
// optional minus sign and digits, nothing before or after them. False otherwise, with
// `value` left as it was.
bool ParseNumber(std::string_view text, long long low, long long high, long long* value);

// True and `milliseconds` set when `text` is a number of seconds from 0 to `maxSeconds`:
// digits with an optional fraction ("20", "1.5", "0.25"); digits past the third of the
// fraction do not count. Nothing else: no sign, exponent, spaces or unit. False otherwise,
// with `milliseconds` left as it was.
bool ParseSeconds(std::string_view text, long long maxSeconds, long long* milliseconds);

}  // namespace tool_support
