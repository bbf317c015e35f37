/*
 * Stands in for the dialog window: the session's display calls become lines in a log that tests
 * search by exact text or prefix. Dispatch requests and timers go through the DialogLoop, whose
 * callbacks enter the session, which then calls back into this view. Attach has to supply the
 * session first; until then those callbacks do nothing. A mutex guards the log alone, while the
 * flags, box texts and drawn pixels are plain fields.
 */
#pragma once
// A SessionView that writes down every call as one line of text, and a fixture-sized
// dialog thread (DialogLoop) that dispatches the session's events on the test's thread.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text.h"
#include "remote_display/session/dialog_loop.h"
#include "remote_display/session/remote_display_session.h"
#include "remote_display/session/screen_image.h"
#include "remote_display/session/session_view.h"

namespace remote_display::test {

inline std::string Narrow(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// Owns neither the loop nor the session. Callbacks handed to the loop capture this view, so it
// must stay alive for as long as the loop may run them.
class RecordingView : public SessionView {
 public:
  explicit RecordingView(DialogLoop& loop) : loop_(loop) {}
  // Separate from the constructor because the session itself is built with a reference to its
  // view.
  void Attach(RemoteDisplaySession* session) { session_ = session; }

  void RequestDispatch() override {
    loop_.Post([this] {
      // Checked when the callback runs, not when it is posted, so a request queued before Attach
      // still reaches a session attached in the meantime.
      if (session_ != nullptr) session_->DispatchViewEvents();
    });
  }
  void SetStatusText(std::u16string_view text) override { Log("status: " + Narrow(text)); }
  void SetControlButtonText(std::u16string_view text) override { Log("button: " + Narrow(text)); }
  void EnableControlButton(bool enabled) override {
    // Set before the line is logged, so a test that has found the line through Has also sees the
    // new value.
    buttonEnabled = enabled;
    Log(std::string("button ") + (enabled ? "enabled" : "disabled"));
  }
  void EnableCredentialBoxes(bool enabled) override {
    boxesEnabled = enabled;
    Log(std::string("boxes ") + (enabled ? "enabled" : "disabled"));
  }
  void DrawImageRect(const ScreenImage& image, const Rect& rect) override {
    // Sized to exactly this rectangle, 3 × 2 giving six words, and zeroed so that no pixels of an
    // earlier draw remain.
    lastDrawn.assign(static_cast<std::size_t>(rect.width()) * static_cast<std::size_t>(rect.height()), 0);
    image.CopyRect(rect, lastDrawn.data(), static_cast<std::size_t>(rect.width()));
    Log("draw " + std::to_string(rect.left) + " " + std::to_string(rect.top) + " " +
        std::to_string(rect.right) + " " + std::to_string(rect.bottom));
  }
  void FillRectWithText(const Rect& rect, Rgb fill, std::u16string_view text, Rgb textColour,
                        Rgb textBackground) override {
    (void)textBackground;
    // Logs the right and bottom edges, which equal the size only for a rectangle at the origin,
    // and just the red part of the text colour: "cover 8x4 0,0,0 255 text".
    Log("cover " + std::to_string(rect.right) + "x" + std::to_string(rect.bottom) + " " +
        std::to_string(fill.red) + "," + std::to_string(fill.green) + "," +
        std::to_string(fill.blue) + " " + std::to_string(textColour.red) + " " + Narrow(text));
  }
  void ArmSessionTimer(uint32_t intervalMs) override {
    Log("arm " + std::to_string(intervalMs));
    loop_.ArmTimer(intervalMs, [this] {
      if (session_ != nullptr) session_->OnSessionTimer();
    });
  }
  void KillSessionTimer() override {
    Log("kill");
    loop_.KillTimer();
  }
  void ShowModalMessage(std::u16string_view text, std::u16string_view caption) override {
    Log("message: " + Narrow(text) + " | " + Narrow(caption));
  }
  void CloseHostWindow() override { Log("close"); }
  std::u16string UserNameText() override { return userName; }
  std::u16string PasswordText() override { return password; }
  void ClearCredentialBoxes() override {
    userName.clear();
    password.clear();
    Log("boxes cleared");
  }
  // Counted only; it leaves no line in the log.
  void SetFocusToDialog() override { ++focusCount; }
  void OnSessionEnded(SessionEnd reason) override {
    // The enum's number is logged, so reordering SessionEnd changes the lines that tests expect.
    Log("ended " + std::to_string(static_cast<int>(reason)));
  }
  // The cause first ("cause: lookup 11001", "cause: connect 10061", "cause: none"), then
  // the reason as every host sees it.
  void OnSessionEndReport(const SessionEndReport& report) override {
    // Both conditions are needed: a failed lookup with error 0 is still logged, as "cause: lookup
    // 0".
    if (report.error == 0 && !report.nameLookupFailed)
      Log("cause: none");
    else
      Log(std::string("cause: ") + (report.nameLookupFailed ? "lookup " : "connect ") +
          std::to_string(report.error));
    SessionView::OnSessionEndReport(report);
  }

  // Returns a copy, so the caller can walk it without holding the lock.
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(lock_);
    return log_;
  }
  bool Has(const std::string& line) {
    std::lock_guard<std::mutex> lock(lock_);
    return std::find(log_.begin(), log_.end(), line) != log_.end();
  }
  int Count(const std::string& line) {
    std::lock_guard<std::mutex> lock(lock_);
    return static_cast<int>(std::count(log_.begin(), log_.end(), line));
  }
  bool HasPrefix(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(lock_);
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test.
    return std::any_of(log_.begin(), log_.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  }
  // Lets a test wait for a line that was already logged once without matching the old one.
  void ClearLog() {
    std::lock_guard<std::mutex> lock(lock_);
    log_.clear();
  }

  std::u16string userName;
  std::u16string password;
  bool buttonEnabled = false;
  bool boxesEnabled = true;
  int focusCount = 0;
  std::vector<uint16_t> lastDrawn;

 private:
  void Log(std::string line) {
    // The mutex is not recursive, so neither this nor the query methods may be called with it
    // held.
    std::lock_guard<std::mutex> lock(lock_);
    log_.push_back(std::move(line));
  }

  DialogLoop& loop_;
  RemoteDisplaySession* session_ = nullptr;
  std::mutex lock_;
  std::vector<std::string> log_;
};

}  // namespace remote_display::test
