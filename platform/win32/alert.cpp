// An alert is a message box without an owner window: a library that shows one does not
// know the host's windows.

#include <windows.h>

#include <string>

#include "platform/alert.h"
#include "platform/text.h"

namespace platform::detail {
namespace {

std::wstring Wide(std::string_view utf8) {
  const std::u16string text = Utf8ToUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

}  // namespace

void PresentAlert(std::string_view caption, std::string_view text, AlertIcon icon) {
  UINT style = MB_OK | MB_TASKMODAL | MB_SETFOREGROUND;
  if (icon == AlertIcon::kExclamation) style |= MB_ICONEXCLAMATION;
  ::MessageBoxW(nullptr, Wide(text).c_str(), Wide(caption).c_str(), style);
}

}  // namespace platform::detail
