#include "control_mode.h"

#include <array>
#include <string>

#include "platform/trace.h"
#include "remote_display/session/status_texts.h"

namespace remote_display {

namespace {

using enum StatusAction;

constexpr std::array kStatusTable = {
    StatusRow{0, kGrant, kStatusControlMode, kReleaseControl},
    StatusRow{31, kGrant, kStatusControlMode, kReleaseControl},
    StatusRow{51, kRelease, kStatusViewMode, kTakeControl},
    StatusRow{54, kFailedInViewMode, kStatusViewModeFailed, kTakeControl},
    StatusRow{55, kFailedInControlMode, kStatusControlModeFailed, kReleaseControl},
    StatusRow{1, kRefusal, kStatusInvalidUserOrPassword, kTakeControl},
    StatusRow{7, kRefusal, kStatusInvalidUserOrPassword, kTakeControl},
    StatusRow{8, kRefusal, kStatusInvalidUserOrPassword, kTakeControl},
    StatusRow{2, kRefusal, kStatusPasswordModule, kTakeControl},
    StatusRow{5, kRefusal, kStatusInvalidUserId, kTakeControl},
    StatusRow{9, kRefusal, kStatusDeniedDay, kTakeControl},
    StatusRow{10, kRefusal, kStatusDeniedTime, kTakeControl},
    StatusRow{11, kRefusal, kStatusDeniedPage, kTakeControl},
    StatusRow{13, kRefusal, kStatusInvalidArguments, kTakeControl},
    StatusRow{18, kRefusal, kStatusPasswordExpired, kTakeControl},
    StatusRow{19, kRefusal, kStatusAccountLocked, kTakeControl},
    StatusRow{20, kRefusal, kStatusPermissionLevel, kTakeControl},
    StatusRow{24, kRefusal, kStatusUnknownError, kTakeControl},
    StatusRow{30, kRefusal, kStatusChangePassword, kTakeControl},
    StatusRow{35, kRefusal, kStatusServerError, kTakeControl},
    StatusRow{36, kRefusal, kStatusInvalidUser, kTakeControl},
    StatusRow{37, kRefusal, kStatusNotLoggedIn, kTakeControl},
    StatusRow{38, kRefusal, kStatusLoggedOff, kTakeControl},
    StatusRow{40, kRefusal, kStatusWebAccessDisabled, kTakeControl},
    StatusRow{41, kRefusal, kStatusPasswordSystemDisabled, kTakeControl},
    StatusRow{50, kRefusal, kStatusNoRemotePrivilege, kTakeControl},
    StatusRow{52, kRefusal, kStatusLocalEditing, kTakeControl},
    StatusRow{53, kRefusal, kStatusAnotherRemoteUser, kTakeControl},
};

}  // namespace

std::optional<StatusRow> FindStatusRow(uint32_t code) {
  for (const StatusRow& row : kStatusTable)
    if (row.code == code) return row;
  return std::nullopt;
}

void SetControlTexts(SessionState& state, std::u16string_view buttonText,
                     std::u16string_view statusText) {
  state.events.SetControlButtonText(std::u16string(buttonText));
  state.events.SetStatusText(std::u16string(statusText));
}

void ApplyStatus(SessionState& state, uint32_t code) {
  std::optional<StatusRow> row = FindStatusRow(code);
  if (!row) {
    RL_TRACE(platform::TraceChannel::kVistorel, "status %u ignored", code);
    return;
  }
  RL_TRACE(platform::TraceChannel::kVistorel, "status %u", code);
  switch (row->action) {
    case kGrant: {
      // A second grant while control is already held changes nothing at all.
      bool expected = false;
      if (!state.controlGranted.compare_exchange_strong(expected, true)) return;
      state.controlMode = true;
      state.events.EnableCredentialBoxes(false);
      break;
    }
    case kRelease:
      state.controlMode = false;
      state.controlGranted = false;
      state.events.EnableCredentialBoxes(true);
      break;
    case kFailedInViewMode:
      state.controlMode = false;
      break;
    case kFailedInControlMode:
      state.controlMode = true;
      state.events.EnableCredentialBoxes(false);
      break;
    case kRefusal:
      state.controlMode = false;
      state.controlGranted = false;
      break;
  }
  SetControlTexts(state, row->buttonText, row->statusText);
}

}  // namespace remote_display
