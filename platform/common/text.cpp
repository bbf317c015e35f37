// UTF-8 <-> UTF-16 and the bounded copies: the same on every platform. The host's narrow
// text (its code page) is converted by the backends.

#include "platform/text.h"

#include <algorithm>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point from `text` at `index`, advancing it; ill-formed sequences
// (overlong, surrogates, beyond U+10FFFF, truncated) give U+FFFD for one byte.
char32_t DecodeUtf8(std::string_view text, std::size_t& index) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  unsigned char lead = byte(index);
  if (lead < 0x80) {
    ++index;
    return lead;
  }
  // A continuation byte (0x80 to 0xBF) cannot start a sequence and gives -1; 0xE2 announces two
  // more bytes.
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  if (extra < 0 || lead > 0xF4 || index + static_cast<std::size_t>(extra) >= text.size()) {
    ++index;
    return kReplacement;
  }
  // The mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for one, two or three extra
  // bytes. E2 82 AC starts as 2, then becomes 0x82 and finally 0x20AC.
  char32_t value = lead & (0x3F >> extra);
  for (int step = 1; step <= extra; ++step) {
    unsigned char next = byte(index + static_cast<std::size_t>(step));
    if ((next & 0xC0) != 0x80) {
      // Only the lead is skipped, so the byte that broke the sequence is decoded on its own: C3 41
      // gives U+FFFD and then A.
      ++index;
      return kReplacement;
    }
    value = (value << 6) | (next & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  // The smallest value for each length catches overlong forms: C0 80 would give 0, which is below
  // 0x80.
  if (value < kSmallest[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++index;
    return kReplacement;
  }
  index += static_cast<std::size_t>(extra) + 1;
  return value;
}

void AppendUtf8(std::string& out, char32_t value) {
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xC0 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    out += static_cast<char>(0xE0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (value >> 18));
    out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: a single unit comes from at least one byte, and a surrogate pair from
  // four.
  out.reserve(text.size());
  std::size_t index = 0;
  while (index < text.size()) {
    char32_t value = DecodeUtf8(text, index);
    if (value >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
      value -= 0x10000;
      out += static_cast<char16_t>(0xD800 | (value >> 10));
      out += static_cast<char16_t>(0xDC00 | (value & 0x3FF));
    } else {
      out += static_cast<char16_t>(value);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    char32_t unit = text[index];
    // The bound is checked before the next unit is read, so a high surrogate at the very end falls
    // through to the replacement.
    if (unit >= 0xD800 && unit <= 0xDBFF && index + 1 < text.size() && text[index + 1] >= 0xDC00 &&
        text[index + 1] <= 0xDFFF) {
      char32_t low = text[++index];
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

// Returns the number of bytes copied, without the terminator; with zero capacity nothing is
// written, not even that. "ab€" (five bytes) with a capacity of 4 steps back from 3 to 2 and
// copies just "ab".
std::size_t CopyBounded(char* destination, std::size_t capacity, std::string_view source) {
  if (capacity == 0) return 0;
  std::size_t count = std::min(source.size(), capacity - 1);
  // Step back over continuation bytes so a sequence is never cut in half.
  if (count < source.size()) {
    while (count > 0 && (static_cast<unsigned char>(source[count]) & 0xC0) == 0x80) --count;
  }
  for (std::size_t index = 0; index < count; ++index) destination[index] = source[index];
  destination[count] = '\0';
  return count;
}

std::size_t CopyBounded(char16_t* destination, std::size_t capacity, std::u16string_view source) {
  if (capacity == 0) return 0;
  std::size_t count = std::min(source.size(), capacity - 1);
  // A high surrogate just before the cut would lose its partner, so it is left out too; one that
  // ends an uncut source is copied as it stands.
  if (count < source.size() && count > 0 && source[count - 1] >= 0xD800 && source[count - 1] <= 0xDBFF) {
    --count;
  }
  for (std::size_t index = 0; index < count; ++index) destination[index] = source[index];
  destination[count] = u'\0';
  return count;
}

// Returns the capacity when there is no terminator; the limit is tested first, so nothing past it
// is read.
std::size_t BoundedLength(const char* text, std::size_t capacity) {
  std::size_t length = 0;
  while (length < capacity && text[length] != '\0') ++length;
  return length;
}

std::size_t BoundedLength(const char16_t* text, std::size_t capacity) {
  std::size_t length = 0;
  while (length < capacity && text[length] != u'\0') ++length;
  return length;
}

}  // namespace platform
