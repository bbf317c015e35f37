#pragma once
// The viewer's main window: the control in the middle, a menu for print, snapshot,
// reconnect and quit, and the recorder and the state of the link in the title and in a
// status bar of the window's own (the control's status line below the picture keeps the
// session's texts).

#include <QMainWindow>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

#include "remote_display/session/secure_channel.h"
#include "remote_display/session/session_view.h"
#include "remote_display/viewer/remote_display_activex.h"
#include "session_end.h"
#include "viewer_options.h"

class QLabel;

namespace vistorel_viewer {

class ViewerWindow final : public QMainWindow {
 public:
  // `secureChannel`: the TLS client every session tries first (empty: plain at once).
  ViewerWindow(const ViewerOptions& options, remote_display::SecureChannelFactory secureChannel);
  ViewerWindow(const ViewerWindow&) = delete;
  ViewerWindow& operator=(const ViewerWindow&) = delete;

  remote_display::CRemoteDisplayActiveX& control() { return control_; }

  // The window as it is on the screen, or rendered when the platform cannot grab it.
  bool SaveSnapshot(const QString& path);
  remote_display::PrintOutcome Print() { return control_.dialog().OnPrintButton(); }
  // Ends the session, if one runs, and starts a new one to the same recorder (Ctrl+R).
  void Reconnect();

  // Asks the user whether to send a password over a plain link; true sends it. The
  // default is a question box; scripted runs and tests put their own answer here.
  void SetPlainPasswordQuestion(std::function<bool(const QString& warning)> question) {
    plainPasswordQuestion_ = std::move(question);
  }
  // Called after the window has shown how a session ended (scripted runs stop there).
  void SetSessionEndObserver(std::function<void(const remote_display::SessionEndReport&)> observer) {
    sessionEndObserver_ = std::move(observer);
  }
  // How the last session ended, while no new one has been started.
  const std::optional<remote_display::SessionEndReport>& sessionEnd() const { return ended_; }
  // "host:port", as the status bar names the recorder.
  QString recorderName() const;
  QString statusBarText() const;
  // True while a --reconnect pause runs.
  bool retryPending() const { return retryTimer_.isActive(); }

 private:
  void StartSession();
  void OnStatusChanged();
  void OnSessionEnded(const remote_display::SessionEndReport& report);
  void ShowLinkState();
  void AskAndSaveSnapshot();
  // The control button's guard: over a plain link, a login with a password is asked
  // about once per session.
  bool MaySendCredentials();

  const ViewerOptions options_;
  remote_display::CRemoteDisplayActiveX control_;
  QLabel* statusBarLabel_ = nullptr;
  QTimer retryTimer_;
  ReconnectBackoff backoff_;
  std::optional<remote_display::SessionEndReport> ended_;
  // The text of the end, and what happens next (a retry, or the user's Ctrl+R).
  QString endText_;
  std::function<void(const remote_display::SessionEndReport&)> sessionEndObserver_;
  std::function<bool(const QString&)> plainPasswordQuestion_;
  // The user agreed to send the password over this session's plain link.
  bool plainPasswordAgreed_ = false;
};

}  // namespace vistorel_viewer
