// The narrow text of Windows hosts is the ANSI code page of the process.

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/text.h"

namespace platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 is the wide text of Windows");

const wchar_t* Wide(std::u16string_view text) { return reinterpret_cast<const wchar_t*>(text.data()); }

std::string ToNarrow(std::u16string_view text) {
  if (text.empty()) return {};
  const int units = static_cast<int>(text.size());
  const int bytes = WideCharToMultiByte(CP_ACP, 0, Wide(text), units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, Wide(text), units, out.data(), bytes, nullptr, nullptr);
  return out;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::u16string NarrowToUtf16(std::string_view text) {
  if (text.empty()) return {};
  const int bytes = static_cast<int>(text.size());
  const int units = MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, nullptr, 0);
  if (units <= 0) return {};
  std::u16string out(static_cast<std::size_t>(units), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, reinterpret_cast<wchar_t*>(out.data()), units);
  return out;
}

std::string Utf16ToNarrow(std::u16string_view text) { return ToNarrow(text); }

std::size_t CopyNarrow(char* destination, std::size_t capacity, std::u16string_view source) {
  if (capacity == 0) return 0;
  const std::size_t room = capacity - 1;
  auto splitsPair = [&](std::size_t units) {
    return units > 0 && units < source.size() && IsHighSurrogate(source[units - 1]) &&
           IsLowSurrogate(source[units]);
  };
  // Every character takes at least one byte, so no prefix longer than two units per byte
  // of room can fit; the code pages are stateless, so a prefix converts to a prefix and
  // the longest one that fits is found by stepping back a character at a time.
  std::size_t units = std::min(source.size(), room * 2);
  if (splitsPair(units)) --units;
  std::string narrow = ToNarrow(source.substr(0, units));
  while (narrow.size() > room && units > 0) {
    --units;
    if (splitsPair(units)) --units;
    narrow = ToNarrow(source.substr(0, units));
  }
  const std::size_t count = std::min(narrow.size(), room);
  std::memcpy(destination, narrow.data(), count);
  destination[count] = '\0';
  return count;
}

}  // namespace platform
