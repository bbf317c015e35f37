#include "remote_display/session/dialog_layout.h"

namespace remote_display {

std::array<ChildControlRow, kChildControlCount> ChildControlLayout(int32_t w, int32_t h) {
  // The labels and the status line are disabled so that they never take input; the
  // buttons keep fixed places whatever the screen width.
  return {{
      {ControlId::kStatus, ControlKind::kStaticText, {0, h, w, h + 34}, false, 0, false},
      {ControlId::kBtnControl, ControlKind::kPushButton, {100, h + 80, 250, h + 100}, true, 0, false},
      {ControlId::kBtnPrint, ControlKind::kPushButton, {10, h + 80, 50, h + 100}, true, 0, false},
      {ControlId::kVersion, ControlKind::kStaticText, {270, h + 80, 320, h + 100}, true, 0, false},
      {ControlId::kLabelUserName, ControlKind::kStaticText, {10, h + 36, 150, h + 56}, false, 0, false},
      {ControlId::kEditUserName, ControlKind::kEditBox, {170, h + 36, 310, h + 56}, true,
       kCredentialBoxMaxLength, false},
      {ControlId::kLabelPassword, ControlKind::kStaticText, {10, h + 58, 150, h + 78}, false, 0, false},
      {ControlId::kEditPassword, ControlKind::kEditBox, {170, h + 58, 310, h + 78}, true,
       kCredentialBoxMaxLength, true},
  }};
}

}  // namespace remote_display
