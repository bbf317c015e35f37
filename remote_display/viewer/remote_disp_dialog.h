#pragma once
// CRemoteDispDialog: the visible face of the remote display control. It shows the
// recorder's screen in its upper part and the status line, the credentials boxes, the
// control and print buttons and the version below it. It owns the session: it starts
// it at the first paint after Start and stops it when its window is destroyed.
//
// The object lives as long as the control object; its window (DialogWindow) is created
// and destroyed with the control's window. Everything here runs on the thread that owns
// the window; the session's worker reaches it only through RequestDispatch, which posts.

#include <QImage>
#include <QPointer>
#include <QRegion>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "remote_display/session/remote_display_session.h"
#include "remote_display/session/session_view.h"
#include "remote_display/session/dialog_layout.h"
#include "remote_display/viewer/screen_printer.h"

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPaintEvent;
class QPrinter;
class QPushButton;
class QTimer;
class QWidget;

namespace remote_display {

class DialogWindow;
class DispatchReceiver;

class CRemoteDispDialog final : public SessionView {
 public:
  // Shows a modal message with one OK button and returns when it is closed.
  using MessageBoxFunction = std::function<void(QWidget* owner, const QString& text, const QString& caption)>;
  // Lets the user choose and set up the printer; false when the user cancels.
  using PrintDialogFunction = std::function<bool(QPrinter& printer)>;

  CRemoteDispDialog();
  ~CRemoteDispDialog() override;
  CRemoteDispDialog(const CRemoteDispDialog&) = delete;
  CRemoteDispDialog& operator=(const CRemoteDispDialog&) = delete;

  // Creates the dialog window as a child of `parent`, at its top-left corner, and
  // shows it. The window is destroyed with its parent.
  QWidget* Create(QWidget* parent);
  QWidget* window() const;

  // What the control's Start stores. The session begins at the next paint after
  // SetStartPending.
  void SetScreenSize(int32_t width, int32_t height);
  void SetAddress(std::u16string address);
  void SetControlRequest(int16_t webUserId);
  void SetStartPending();
  // Resizes the window to the dialog size for the screen size, in place; nothing
  // without a window.
  void ResizeToScreen();
  // True while a session started by a first paint has not been stopped.
  bool SessionStarted() const { return session_.IsStarted(); }
  // Stops the running session now and lets the next paint start a new one.
  void RestartAtNextPaint();

  // Host options that the control's interface does not carry: the recorder's port
  // (always RemoteDisplayPort for real recorders), how to connect (empty: TCP) and the
  // TLS client (the viewer's own by default; empty: no secure attempt, plain at once).
  void SetConnectionOptions(uint16_t port, Connector connector, SecureChannelFactory secureChannel);
  // Replace the platform's message box and print dialog (hosts without a screen, tests).
  void SetMessageBox(MessageBoxFunction function);
  void SetPrintDialog(PrintDialogFunction function);
  // Asked on each press of the control button before anything is sent; false drops the
  // press. The control sets none: its hosts may (the desktop viewer asks before a
  // password leaves over a plain link).
  void SetControlButtonGuard(std::function<bool()> guard) { controlButtonGuard_ = std::move(guard); }
  // Called after each change of the status line (hosts show it in a title, scripts wait
  // for it).
  void SetStatusObserver(std::function<void(const std::u16string&)> observer);
  // Called when a session's worker ended on its own, with why. The status line stays as
  // the session left it; hosts show the cause in their own window and scripts end.
  void SetSessionEndObserver(std::function<void(const SessionEndReport&)> observer);

  // The child control with an id, or null before the first session.
  QWidget* Control(ControlId id) const;
  RemoteDisplaySession& session() { return session_; }
  int32_t width() const { return m_nWidth; }
  int32_t height() const { return m_nHeight; }
  const std::u16string& address() const { return m_strAddress; }
  bool startPending() const { return m_bStartPending; }
  const std::u16string& statusText() const { return statusText_; }
  // Milliseconds until the session timer fires, or -1 while it is not armed.
  int sessionTimerRemainingMs() const;

  // The print button's handler; returns when the job was sent or cancelled.
  PrintOutcome OnPrintButton();

  // DialogWindow's events.
  void OnPaint(QWidget& window, const QPaintEvent& event);
  void OnKeyDown(const QKeyEvent& event);
  void OnKeyUp(const QKeyEvent& event);
  void OnLeftButtonDown(int32_t x, int32_t y);
  void OnLeftButtonUp(int32_t x, int32_t y);
  void OnLeftButtonDoubleClick(int32_t x, int32_t y);
  // The dialog's window lost the keyboard focus: to a child control, a dialog box, a
  // menu or another window. The keys it forwarded as pressed are released.
  void OnFocusLost();
  void OnWindowDestroyed();
  bool ForwardsTab() const { return session_.controlMode(); }

  // SessionView.
  void RequestDispatch() override;
  void SetStatusText(std::u16string_view text) override;
  void SetControlButtonText(std::u16string_view text) override;
  void EnableControlButton(bool enabled) override;
  void EnableCredentialBoxes(bool enabled) override;
  void DrawImageRect(const ScreenImage& image, const Rect& rect) override;
  void FillRectWithText(const Rect& rect, Rgb fill, std::u16string_view text, Rgb textColour,
                        Rgb textBackground) override;
  void ArmSessionTimer(uint32_t intervalMs) override;
  void KillSessionTimer() override;
  void ShowModalMessage(std::u16string_view text, std::u16string_view caption) override;
  void CloseHostWindow() override;
  std::u16string UserNameText() override;
  std::u16string PasswordText() override;
  void ClearCredentialBoxes() override;
  void SetFocusToDialog() override;
  void OnSessionEndReport(const SessionEndReport& report) override;

 private:
  void FirstPaintStart();
  void CreateChildControls();
  void DestroyChildControls();
  void DispatchNow();
  void FlushDrawing();
  void OnPaintView(QWidget& window, const QPaintEvent& event);
  // Copies `area` of the screen image onto the surface, uncovered.
  void CopyToSurface(const ScreenImage& image, const QRect& area);
  // Sends the release of every key forwarded as pressed and not released yet, the last
  // pressed first. A release that the platform delivers elsewhere (a shortcut's dialog,
  // another window) or never (the window going away) would otherwise leave the key down
  // on the recorder, and the next key would arrive with it.
  void ReleaseHeldKeys();

  // Members the session's start reads, set by Start.
  std::u16string m_strAddress;
  int32_t m_nWidth = 0;
  int32_t m_nHeight = 0;
  bool m_bStartPending = false;
  int16_t webUserId_ = 0;
  uint16_t port_ = RemoteDisplayPort;
  Connector connector_;
  SecureChannelFactory secureChannelFactory_;
  bool socketsStarted_ = false;

  MessageBoxFunction messageBox_;
  PrintDialogFunction printDialog_;
  std::function<void(const std::u16string&)> statusObserver_;
  std::function<void(const SessionEndReport&)> sessionEndObserver_;
  std::function<bool()> controlButtonGuard_;
  std::u16string statusText_;

  // Virtual keys forwarded as pressed whose release has not gone out, in press order.
  std::vector<uint16_t> heldKeys_;
  // True while ReleaseHeldKeys sends: those releases leave the focus where it went.
  bool releasingHeldKeys_ = false;

  // Receives the worker's wake-ups; it lives as long as this object, so a wake-up
  // posted while the window is being replaced still lands somewhere safe.
  std::unique_ptr<DispatchReceiver> dispatcher_;
  std::unique_ptr<QTimer> sessionTimer_;

  QPointer<DialogWindow> window_;
  QPointer<QLabel> m_status;
  QPointer<QPushButton> m_btnControl;
  QPointer<QPushButton> m_btnPrint;
  QPointer<QLabel> m_version;
  QPointer<QLabel> m_labelUserName;
  QPointer<QLineEdit> m_editUserName;
  QPointer<QLabel> m_labelPassword;
  QPointer<QLineEdit> m_editPassword;

  // What the view shows of the picture, the secure-zone cover included: updates and
  // the cover are drawn here and then onto the window, limited to what changed.
  QImage surface_;
  QImage scratch_;
  QRegion dirty_;
  bool paintingUpdates_ = false;

  // Declared last so that it stops before the members the view operations use go.
  RemoteDisplaySession session_;
};

}  // namespace remote_display
