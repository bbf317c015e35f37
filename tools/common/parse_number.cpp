#include "tool_support/parse_number.h"

#include <charconv>
#include <system_error>

namespace tool_support {

bool ParseNumber(std::string_view text, long long low, long long high, long long* value) {
  long long parsed = 0;
  const char* const last = text.data() + text.size();
  auto [end, error] = std::from_chars(text.data(), last, parsed);
  if (error != std::errc() || end != last || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

}  // namespace tool_support
