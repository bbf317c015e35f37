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

#include "remote_display/session/dialog_core.h"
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

  // What Start stored, the session, the status line, its observers and the control
  // button's guard: the part of the dialog that needs no toolkit. Hosts and the control
  // set and read them there (port, connector and secure channel through
  // SetConnectionOptions; StopSession lets the next paint start a new session).
  DialogCore& core() { return core_; }
  const DialogCore& core() const { return core_; }

  // Begins the session at the next paint and asks for one.
  void SetStartPending();
  // Resizes the window to the dialog size for the screen size, in place; nothing
  // without a window.
  void ResizeToScreen();

  // Replace the platform's message box and print dialog (hosts without a screen, tests).
  void SetMessageBox(MessageBoxFunction function);
  void SetPrintDialog(PrintDialogFunction function);

  // The child control with an id, or null before the first session.
  QWidget* Control(ControlId id) const;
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
  bool ForwardsTab() const { return core_.session().controlMode(); }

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

  MessageBoxFunction messageBox_;
  PrintDialogFunction printDialog_;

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

  // What Start stored, the session, the status line and the held keys. Declared last so
  // that the session stops before the members the view operations use go.
  DialogCore core_;
};

}  // namespace remote_display
