#pragma once
// Control mode: what each status code from the recorder does to the control state, the
// texts and the enabled controls.

#include <cstdint>
#include <optional>
#include <string_view>

#include "remote_display/session/session_state.h"

namespace remote_display {

enum class StatusAction {
  kGrant,                // 0, 31: control mode, unless control is already granted
  kRelease,              // 51: back to view mode
  kFailedInViewMode,     // 54: the last request failed, view mode stays
  kFailedInControlMode,  // 55: the last request failed, control mode stays
  kRefusal,              // a login was refused
};

struct StatusRow {
  uint32_t code;
  StatusAction action;
  std::u16string_view statusText;
  std::u16string_view buttonText;
};

// The row for a status code; none for codes the viewer ignores.
std::optional<StatusRow> FindStatusRow(uint32_t code);

// Sets the control button's text, then the status line's.
void SetControlTexts(SessionState& state, std::u16string_view buttonText,
                     std::u16string_view statusText);

// Carries out the row of `code`; codes outside the table change nothing. Worker thread.
void ApplyStatus(SessionState& state, uint32_t code);

}  // namespace remote_display
