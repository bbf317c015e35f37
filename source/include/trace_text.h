#pragma once
// Outside text on its way into a trace line: a server name from the wire, a recorder's
// version text, a peer's name or an address the host gave. Such text may hold control
// characters (a line break that forges the next trace line, a terminal's escape
// sequence) or bytes that are no text at all, so it never goes in as it came.
//
// Printable ASCII stays as it is, except the backslash and the double quote, which are
// written \\ and \" so that a quoted name reads back without doubt. Every other byte is
// written \xNN (two lower-case hexadecimal digits), every other UTF-16 unit \uNNNN.
// Text beyond `limit` bytes or units is left out and marked with "...".

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace trace_text {

inline constexpr std::size_t kDefaultLimit = 256;

namespace detail {

constexpr char kHexDigits[] = "0123456789abcdef";

// True when the character is written as itself (after a backslash for two of them).
constexpr bool Printable(char32_t c) { return c >= 0x20 && c <= 0x7E; }

inline void AppendEscaped(std::string& out, char32_t c, int hexDigits, char kind) {
  if (Printable(c)) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(static_cast<char>(c));
    return;
  }
  out.push_back('\\');
  out.push_back(kind);
  for (int shift = 4 * (hexDigits - 1); shift >= 0; shift -= 4) out.push_back(kHexDigits[(c >> shift) & 0xF]);
}

template <typename Char>
std::string Escape(std::basic_string_view<Char> text, std::size_t limit, int hexDigits, char kind) {
  const std::size_t count = text.size() < limit ? text.size() : limit;
  std::string out;
  out.reserve(count + 8);
  for (std::size_t i = 0; i < count; ++i) {
    // Through the unsigned type of the same width, so that a byte above 0x7F is not
    // sign-extended.
    using Unit = std::conditional_t<sizeof(Char) == 1, unsigned char, char16_t>;
    AppendEscaped(out, static_cast<char32_t>(static_cast<Unit>(text[i])), hexDigits, kind);
  }
  if (text.size() > count) out += "...";
  return out;
}

}  // namespace detail

// Bytes: narrow text of any encoding, or none.
inline std::string Escape(std::string_view bytes, std::size_t limit = kDefaultLimit) {
  return detail::Escape(bytes, limit, 2, 'x');
}

// UTF-16 text.
inline std::string Escape(std::u16string_view text, std::size_t limit = kDefaultLimit) {
  return detail::Escape(text, limit, 4, 'u');
}

}  // namespace trace_text
