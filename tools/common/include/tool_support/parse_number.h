#pragma once
// Numbers on the tools' command lines and in their commands.

#include <string_view>

namespace tool_support {

// True and `value` set when `text` is a whole decimal number from `low` to `high`: an
// optional minus sign and digits, nothing before or after them. False otherwise, with
// `value` left as it was.
bool ParseNumber(std::string_view text, long long low, long long high, long long* value);

}  // namespace tool_support
