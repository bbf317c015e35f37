/*
 * Lays out a dialog template as 16-bit words: the fixed header first, then the variable-length
 * fields in the order the dialog manager reads them.
 */
#include "remote_display/win32_dialog/dialog_template.h"

#include <windows.h>

#include <cstring>
#include <string_view>

namespace remote_display::win32_dialog {

std::vector<uint16_t> BuildDialogTemplate() {
  DLGTEMPLATE header{};
  // DS_SETFONT tells the dialog manager that a point size and a typeface name follow the title.
  header.style = WS_CHILD | DS_MODALFRAME | DS_SETFONT;
  header.dwExtendedStyle = WS_EX_CONTROLPARENT;
  header.cdit = 0;
  header.x = 0;
  header.y = 0;
  header.cx = kTemplateWidthUnits;
  header.cy = kTemplateHeightUnits;

  static_assert(sizeof(DLGTEMPLATE) % sizeof(uint16_t) == 0);
  std::vector<uint16_t> words(sizeof(DLGTEMPLATE) / sizeof(uint16_t));
  std::memcpy(words.data(), &header, sizeof header);
  words.push_back(0);  // no menu
  words.push_back(0);  // the system's dialog class
  words.push_back(0);  // no title
  words.push_back(8);  // point size of the font that follows
  for (char16_t c : std::u16string_view(u"MS Sans Serif")) words.push_back(static_cast<uint16_t>(c));
  // The loop above copies no terminator, so it is added here.
  words.push_back(0);
  return words;
}

}  // namespace remote_display::win32_dialog
