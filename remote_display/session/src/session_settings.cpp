/*
 * Derives a screen size and a bare host from the connection settings.
 */
#include "remote_display/session/session_settings.h"

namespace remote_display {

ScreenSize ScreenSizeForRecorderType(int16_t recorderType, bool zy) {
  if (recorderType == 0) return zy ? ScreenSize{640, 480} : ScreenSize{320, 240};
  if (recorderType == 1) return zy ? ScreenSize{1024, 768} : ScreenSize{800, 600};
  return ScreenSize{320, 240};
}

std::u16string CutAtFirstColon(std::u16string_view address) {
  // Without a colon, find gives npos and the whole address is kept.
  return std::u16string(address.substr(0, address.find(u':')));
}

}  // namespace remote_display
