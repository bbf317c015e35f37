#pragma once
// Text conversions between the UTF-16 used inside both libraries and the narrow text
// that hosts, the terminal and the file system see (UTF-8 on Linux), and bounded
// copies into fixed-size fields.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Ill-formed input is replaced by U+FFFD, never dropped silently.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Copies at most `capacity - 1` units of `source` into `destination` and terminates it;
// nothing is written when `capacity` is 0. Returns the number of units copied. Never
// splits a UTF-8 sequence or a UTF-16 surrogate pair.
std::size_t CopyBounded(char* destination, std::size_t capacity, std::string_view source);
std::size_t CopyBounded(char16_t* destination, std::size_t capacity, std::u16string_view source);

// Length of a terminated string that may fill its field without a terminator.
std::size_t BoundedLength(const char* text, std::size_t capacity);
std::size_t BoundedLength(const char16_t* text, std::size_t capacity);

}  // namespace platform
