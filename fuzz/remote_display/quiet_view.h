#pragma once
// A session view for the fuzz targets that shows nothing and has no user: no text in the
// boxes, no button pressed. Targets override what they check.

#include <string>
#include <string_view>

#include "remote_display/session/session_view.h"

namespace fuzz_support {

class QuietView : public remote_display::SessionView {
 public:
  using Rect = remote_display::Rect;
  using Rgb = remote_display::Rgb;
  using ScreenImage = remote_display::ScreenImage;

  void RequestDispatch() override {}
  void SetStatusText(std::u16string_view) override {}
  void SetControlButtonText(std::u16string_view) override {}
  void EnableControlButton(bool) override {}
  void EnableCredentialBoxes(bool) override {}
  void DrawImageRect(const ScreenImage&, const Rect&) override {}
  void FillRectWithText(const Rect&, Rgb, std::u16string_view, Rgb, Rgb) override {}
  void ArmSessionTimer(uint32_t) override {}
  void KillSessionTimer() override {}
  void ShowModalMessage(std::u16string_view, std::u16string_view) override {}
  void CloseHostWindow() override {}
  std::u16string UserNameText() override { return {}; }
  std::u16string PasswordText() override { return {}; }
  void ClearCredentialBoxes() override {}
  void SetFocusToDialog() override {}
};

}  // namespace fuzz_support
