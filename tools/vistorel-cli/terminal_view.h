#pragma once
// The terminal host's view: prints each change of the dialog as one line on standard
// output and keeps the two text boxes.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "remote_display/session/dialog_loop.h"
#include "remote_display/session/remote_display_session.h"
#include "remote_display/session/session_view.h"

namespace vistorel_cli {

// Exit statuses of the tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitConnectionEnded = 1;
inline constexpr int kExitCannotConnect = 2;
inline constexpr int kExitTurnedAway = 3;
inline constexpr int kExitNotSecured = 4;
inline constexpr int kExitUsage = 64;

class TerminalView : public remote_display::SessionView {
 public:
  // With a snapshot path, the first frame update is written there and the tool ends.
  TerminalView(remote_display::DialogLoop& loop, std::string snapshotPath);
  // The recorder as the user named it, for the words of a failed connection.
  void SetRecorder(std::string host, uint16_t port) {
    host_ = std::move(host);
    port_ = port;
  }
  const std::string& host() const { return host_; }
  void Attach(remote_display::RemoteDisplaySession* session) { session_ = session; }

  // Prints the dialog's state as it is created, before the session starts.
  void PrintInitialState();

  // The exit status once the tool is to end.
  std::optional<int> exitStatus() const { return exitStatus_; }
  void Finish(int status) { if (!exitStatus_) exitStatus_ = status; }

  // True when pressing the control button now would send a typed password over a link
  // that is not encrypted.
  bool PasswordWouldGoPlain() const;

  // Typing into the boxes works only while they are enabled, as in the dialog.
  bool TypeCredentials(const std::u16string& userName, const std::u16string& password);

  void RequestDispatch() override;
  void SetStatusText(std::u16string_view text) override;
  void SetControlButtonText(std::u16string_view text) override;
  void EnableControlButton(bool enabled) override;
  void EnableCredentialBoxes(bool enabled) override;
  void DrawImageRect(const remote_display::ScreenImage& image, const remote_display::Rect& rect) override;
  void FillRectWithText(const remote_display::Rect& rect, remote_display::Rgb fill,
                        std::u16string_view text, remote_display::Rgb textColour,
                        remote_display::Rgb textBackground) override;
  void ArmSessionTimer(uint32_t intervalMs) override;
  void KillSessionTimer() override;
  void ShowModalMessage(std::u16string_view text, std::u16string_view caption) override;
  void CloseHostWindow() override;
  std::u16string UserNameText() override { return userName_; }
  std::u16string PasswordText() override { return password_; }
  void ClearCredentialBoxes() override;
  void SetFocusToDialog() override {}
  void OnSessionEnded(remote_display::SessionEnd reason) override;
  void OnSessionEndReport(const remote_display::SessionEndReport& report) override;

 private:
  void PrintButton();

  remote_display::DialogLoop& loop_;
  remote_display::RemoteDisplaySession* session_ = nullptr;
  std::string snapshotPath_;
  std::string host_;
  uint16_t port_ = 0;
  std::optional<int> exitStatus_;
  std::u16string buttonText_;
  bool buttonEnabled_ = false;
  bool boxesEnabled_ = true;
  // What was printed last, so that a line appears only when something changed.
  std::string printedButton_;
  std::optional<bool> printedBoxes_;
  std::u16string userName_;
  std::u16string password_;
  bool transportPrinted_ = false;
};

// Prints one line and flushes it, so that scripts see it at once.
void PrintLine(const std::string& line);

}  // namespace vistorel_cli
