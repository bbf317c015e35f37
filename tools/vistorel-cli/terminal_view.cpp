/*
 * Plays the dialog for a session without a window: the session's calls become lines on standard
 * output, and failures are explained on standard error. Dispatch requests and timer ticks go
 * through the dialog loop, which calls back into the session attached at that moment. The outcome
 * gathers in one exit status, set through Finish by a snapshot attempt, a closed window or a
 * session end, and the first one set stays. The texts and flags kept here stand in for the
 * dialog's controls, so the session reads back what was typed.
 */
#include "terminal_view.h"

#include <cstdio>

#include "platform/text.h"
#include "png_writer.h"
#include "remote_display/secure_start/vistorel_secure_channel.h"
#include "remote_display/session/screen_image.h"
#include "remote_display/session/status_texts.h"
#include "tool_support/error_words.h"

namespace vistorel_cli {

using platform::Utf16ToUtf8;

void PrintLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

TerminalView::TerminalView(remote_display::DialogLoop& loop, std::string snapshotPath)
    : loop_(loop), snapshotPath_(std::move(snapshotPath)) {}

void TerminalView::PrintInitialState() {
  SetStatusText(remote_display::kStatusConnecting);
  buttonText_ = std::u16string(remote_display::kTakeControl);
  buttonEnabled_ = false;
  PrintButton();
  EnableCredentialBoxes(true);
}

bool TerminalView::TypeCredentials(const std::u16string& userName, const std::u16string& password) {
  // Disabled boxes refuse the new text and keep what they hold; the caller learns of it from the
  // result.
  if (!boxesEnabled_) return false;
  // The boxes take at most 25 characters each.
  userName_ = userName.substr(0, remote_display::kCredentialsMaxUnits);
  // Longer input is cut, not refused: of 30 units the first 25 stay, and the result is still true.
  password_ = password.substr(0, remote_display::kCredentialsMaxUnits);
  return true;
}

// The answer holds for the present moment only: it is false before the link stands, with an empty
// password box and once control is granted, so ask right before the button is pressed.
bool TerminalView::PasswordWouldGoPlain() const {
  // A release sends the credentials of the login again, over the same link.
  return session_ != nullptr && session_->connected() && !session_->secureMode() && !session_->controlGranted() &&
         !password_.empty();
}

void TerminalView::RequestDispatch() {
  // The session pointer is read when the task runs, not when it is posted, so a session detached
  // in between is skipped. The task holds `this`, so the view must outlive the loop's pending
  // work.
  loop_.Post([this] {
    if (session_ != nullptr) session_->DispatchViewEvents();
  });
}

void TerminalView::SetStatusText(std::u16string_view text) {
  PrintLine("status: " + Utf16ToUtf8(text));
  // The statuses a greeting sets: by then the link is known to be encrypted or not.
  bool greeted = text == remote_display::kStatusViewMode || text == remote_display::kStatusVersionMismatch ||
                 text == remote_display::kStatusAlreadyViewing;
  // Printed at most once per view, right after the status line that made the answer known; later
  // greeting statuses add nothing.
  if (!transportPrinted_ && greeted && session_ != nullptr) {
    transportPrinted_ = true;
    PrintLine(std::string("transport: ") + (session_->secureMode() ? "tls" : "plain"));
  }
}

void TerminalView::SetControlButtonText(std::u16string_view text) {
  buttonText_ = std::u16string(text);
  PrintButton();
}

void TerminalView::EnableControlButton(bool enabled) {
  buttonEnabled_ = enabled;
  PrintButton();
}

void TerminalView::PrintButton() {
  std::string line =
      "button: " + Utf16ToUtf8(buttonText_) + (buttonEnabled_ ? " enabled" : " disabled");
  // Text and enabled state share one line, so setting either to its present value prints nothing.
  // The first call does print, because printedButton_ starts empty.
  if (line == printedButton_) return;
  printedButton_ = line;
  PrintLine(line);
}

void TerminalView::EnableCredentialBoxes(bool enabled) {
  boxesEnabled_ = enabled;
  // boxesEnabled_ follows every call, but a line needs a change. The optional starts without a
  // value, which equals neither true nor false, so the first call prints.
  if (printedBoxes_ == enabled) return;
  printedBoxes_ = enabled;
  PrintLine(std::string("boxes: ") + (enabled ? "enabled" : "disabled"));
}

void TerminalView::DrawImageRect(const remote_display::ScreenImage& image,
                                 const remote_display::Rect& rect) {
  PrintLine("frame: " + std::to_string(rect.left) + " " + std::to_string(rect.top) + " " +
            std::to_string(rect.right) + " " + std::to_string(rect.bottom));
  // Once an exit status is set, later frames are still listed but no longer overwrite the
  // snapshot.
  if (snapshotPath_.empty() || exitStatus_) return;
  std::string error;
  // The whole image is saved, not just the changed rectangle.
  if (WritePng(snapshotPath_, image.width(), image.height(), image.Snapshot(), &error)) {
    Finish(kExitOk);
  } else {
    std::fprintf(stderr, "vistorel-cli: cannot write %s: %s\n", snapshotPath_.c_str(), error.c_str());
    Finish(kExitConnectionEnded);
  }
}

void TerminalView::FillRectWithText(const remote_display::Rect&, remote_display::Rgb,
                                    std::u16string_view, remote_display::Rgb, remote_display::Rgb) {
  // The cover lives on a window only; a terminal has none.
}

void TerminalView::ArmSessionTimer(uint32_t intervalMs) {
  loop_.ArmTimer(intervalMs, [this] {
    if (session_ != nullptr) session_->OnSessionTimer();
  });
}

void TerminalView::KillSessionTimer() { loop_.KillTimer(); }

void TerminalView::ShowModalMessage(std::u16string_view text, std::u16string_view) {
  PrintLine("message: " + Utf16ToUtf8(text));
}

void TerminalView::CloseHostWindow() {
  PrintLine("closed");
  // If a failure came first, Finish keeps its status, so closing does not turn it into success.
  Finish(kExitOk);
}

void TerminalView::ClearCredentialBoxes() {
  // clear() only resets the length, so the password's units are overwritten first.
  for (char16_t& unit : password_) unit = 0;
  userName_.clear();
  password_.clear();
}

void TerminalView::OnSessionEndReport(const remote_display::SessionEndReport& report) {
  // This reason and the next carry details worth printing. Both return early, because
  // OnSessionEnded would print a second, more general message for the same end.
  if (report.reason == remote_display::SessionEnd::kCannotConnect) {
    const std::string words = tool_support::ConnectFailure(host_, port_, report.nameLookupFailed, report.error);
    std::fprintf(stderr, "vistorel-cli: %s\n", words.c_str());
    Finish(kExitCannotConnect);
    return;
  }
  if (report.reason == remote_display::SessionEnd::kSecureLinkRefused) {
    std::fprintf(stderr, "vistorel-cli: %s\n", remote_display::DescribeTlsRefusal(report.tlsRefusal, host_).c_str());
    Finish(kExitNotSecured);
    return;
  }
  OnSessionEnded(report.reason);
}

// The words for a failed connection and a refused link are reached only when this is called
// directly, since OnSessionEndReport handles both itself.
void TerminalView::OnSessionEnded(remote_display::SessionEnd reason) {
  switch (reason) {
    case remote_display::SessionEnd::kCannotConnect:
      std::fputs("vistorel-cli: cannot connect to the recorder\n", stderr);
      Finish(kExitCannotConnect);
      break;
    case remote_display::SessionEnd::kVersionMismatch:
    case remote_display::SessionEnd::kAlreadyViewing:
      std::fputs("vistorel-cli: the recorder turned the viewer away\n", stderr);
      Finish(kExitTurnedAway);
      break;
    case remote_display::SessionEnd::kNoGreeting:
      std::fprintf(stderr, "vistorel-cli: the recorder at %s:%u accepted the connection but sent no greeting\n",
                   host_.c_str(), static_cast<unsigned>(port_));
      Finish(kExitConnectionEnded);
      break;
    case remote_display::SessionEnd::kConnectionLost:
    case remote_display::SessionEnd::kOutOfMemory:
      std::fputs("vistorel-cli: the session with the recorder ended\n", stderr);
      Finish(kExitConnectionEnded);
      break;
    case remote_display::SessionEnd::kSecureLinkRefused:
      std::fputs("vistorel-cli: the link to the recorder cannot be secured\n", stderr);
      Finish(kExitNotSecured);
      break;
  }
}

}  // namespace vistorel_cli
