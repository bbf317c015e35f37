// The input handlers of the view: what each event sends while in control mode.
#include "remote_display/session/remote_display_session.h"

namespace remote_display {

namespace {

// Left, up, right and down: their release goes out with the key-pressed code.
bool IsArrowKey(uint16_t virtualKey) { return virtualKey >= 37 && virtualKey <= 40; }

}  // namespace

void RemoteDisplaySession::Forward(std::span<const uint8_t> message, bool pause) {
  RestartSessionTimer();
  if (ConnectionUsable()) Send(message, pause);
}

void RemoteDisplaySession::OnKeyDown(uint32_t virtualKey) {
  if (controlMode()) {
    Forward(EncodeKeyEvent({MessageCode::kKeyDown, static_cast<uint16_t>(virtualKey)}), false);
  }
  view_.SetFocusToDialog();
}

void RemoteDisplaySession::OnKeyUp(uint32_t virtualKey) {
  if (controlMode()) {
    auto key = static_cast<uint16_t>(virtualKey);
    MessageCode code = IsArrowKey(key) ? MessageCode::kKeyDown : MessageCode::kKeyUp;
    Forward(EncodeKeyEvent({code, key}), true);
  }
  view_.SetFocusToDialog();
}

void RemoteDisplaySession::OnLeftButtonDown(int32_t x, int32_t y) {
  if (controlMode()) {
    Forward(EncodeMouseEvent({MessageCode::kLeftButtonDown, static_cast<int16_t>(x),
                              static_cast<int16_t>(y)}),
            false);
  }
  view_.SetFocusToDialog();
}

void RemoteDisplaySession::OnLeftButtonUp(int32_t x, int32_t y) {
  // The release leaves the focus where it is.
  if (controlMode()) {
    Forward(EncodeMouseEvent({MessageCode::kLeftButtonUp, static_cast<int16_t>(x),
                              static_cast<int16_t>(y)}),
            true);
  }
}

void RemoteDisplaySession::OnLeftButtonDoubleClick(int32_t x, int32_t y) {
  // A double click is a second press.
  OnLeftButtonDown(x, y);
}

}  // namespace remote_display
