// The narrow text of Linux hosts is UTF-8.

#include "platform/text.h"

namespace platform {

std::u16string NarrowToUtf16(std::string_view text) { return Utf8ToUtf16(text); }

std::string Utf16ToNarrow(std::u16string_view text) { return Utf16ToUtf8(text); }

std::size_t CopyNarrow(char* destination, std::size_t capacity, std::u16string_view source) {
  return CopyBounded(destination, capacity, Utf16ToUtf8(source));
}

}  // namespace platform
