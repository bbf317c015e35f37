#pragma once
// The dialog's template, built in memory rather than read from a resource script: a
// child dialog of 183 × 75 dialog units with a modal-frame border, a control parent for
// keyboard navigation, the 8-point "MS Sans Serif" font, and no controls (they are made
// at the first paint of a session, sized for the recorder's screen).

#include <cstdint>
#include <vector>

namespace remote_display::win32_dialog {

inline constexpr int kTemplateId = 105;
inline constexpr int16_t kTemplateWidthUnits = 183;
inline constexpr int16_t kTemplateHeightUnits = 75;

// The words of a DLGTEMPLATE and what follows it; the vector's storage is suitably
// aligned for CreateDialogIndirectParam.
std::vector<uint16_t> BuildDialogTemplate();

}  // namespace remote_display::win32_dialog
