#pragma once
// Text conversions between the UTF-16 used inside both libraries, UTF-8, and the narrow
// text that hosts, the terminal and the file system see (UTF-8 on Linux, the ANSI code
// page on Windows), and bounded copies into fixed-size fields.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Ill-formed input is replaced by U+FFFD, never dropped silently.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// The host's narrow text. Characters the code page cannot hold become its default
// character ('?' for the ANSI code pages); ill-formed input becomes U+FFFD.
std::u16string NarrowToUtf16(std::string_view text);
std::string Utf16ToNarrow(std::u16string_view text);
// Converts `source` to narrow text into a field of `capacity` bytes: at most
// `capacity - 1` bytes and a terminator, cut between characters (never inside a
// multi-byte character or a surrogate pair); nothing is written when `capacity` is 0.
// Returns the number of bytes copied.
std::size_t CopyNarrow(char* destination, std::size_t capacity, std::u16string_view source);

// Copies at most `capacity - 1` units of `source` into `destination` and terminates it;
// nothing is written when `capacity` is 0. Returns the number of units copied. Never
// splits a UTF-8 sequence or a UTF-16 surrogate pair.
std::size_t CopyBounded(char* destination, std::size_t capacity, std::string_view source);
std::size_t CopyBounded(char16_t* destination, std::size_t capacity, std::u16string_view source);

// Length of a terminated string that may fill its field without a terminator.
std::size_t BoundedLength(const char* text, std::size_t capacity);
std::size_t BoundedLength(const char16_t* text, std::size_t capacity);

}  // namespace platform
