/*
 * Reads numbers strictly: the text must fit the form from its first to its last character, and the
 * output is written only on success. ParseSeconds cuts the text at the point, lets ParseNumber
 * read and bound the whole part, and adds the fraction as thousandths.
 */
#include "tool_support/parse_number.h"

#include <charconv>
#include <cstddef>
#include <system_error>

namespace tool_support {

bool ParseNumber(std::string_view text, long long low, long long high, long long* value) {
  long long parsed = 0;
  const char* const last = text.data() + text.size();
  // from_chars skips no spaces and takes no plus sign or base prefix: "0x10" stops at the x, so
  // `end` is not `last`. Empty text comes back as an error.
  auto [end, error] = std::from_chars(text.data(), last, parsed);
  if (error != std::errc() || end != last || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

bool ParseSeconds(std::string_view text, long long maxSeconds, long long* milliseconds) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // Needed besides ParseNumber, which would take "-0" as 0.
  const auto digitsOnly = [](std::string_view part) {
    for (const char c : part) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  // "1." and ".5" are refused with the rest: a fraction has digits on both sides.
  if (whole.empty() || !digitsOnly(whole)) return false;
  if (point != std::string_view::npos && (fraction.empty() || !digitsOnly(fraction))) return false;
  long long seconds = 0;
  if (!ParseNumber(whole, 0, maxSeconds, &seconds)) return false;
  long long thousandths = 0;
  // Missing digits count as zeros: "1.5" goes 5, 50, 500, while "0.2519" stops at 251.
  for (std::size_t i = 0; i < 3; ++i) thousandths = thousandths * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  // ParseNumber has let the maximum itself through, so a fraction on top is refused here: with
  // 3600, "3600.0" passes and "3600.5" does not.
  if (seconds == maxSeconds && thousandths > 0) return false;
  *milliseconds = seconds * 1000 + thousandths;
  return true;
}

}  // namespace tool_support
