#pragma once
// CRemoteDispDialog on USER and GDI: the visible face of the remote display control in
// Windows hosts. It shows the recorder's screen in its upper part and the status line,
// the credentials boxes, the control and print buttons and the version below it. It
// owns the session: it starts it at the first paint after SetStartPending and stops it
// when its window is destroyed.
//
// The object lives as long as the control object; its window (a child dialog made from
// an in-memory template) is created and destroyed with the control's window. Everything
// here runs on the thread that owns the window; the session's worker reaches it only
// through RequestDispatch, which posts a message to the window.
//
// This header leaves <windows.h> out so that hosts include it anywhere: window handles
// and device contexts travel as opaque pointers (an HWND or an HDC, cast).

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "remote_display/session/dialog_core.h"
#include "remote_display/session/dialog_layout.h"
#include "remote_display/session/remote_display_session.h"
#include "remote_display/session/session_view.h"

namespace remote_display {

// An HWND.
using WindowHandle = void*;
// An HDC.
using DeviceContext = void*;

class CRemoteDispDialog final : public SessionView {
 public:
  // Shows a modal message with one OK button owned by `owner` and returns when it is
  // closed.
  using MessageBoxFunction =
      std::function<void(WindowHandle owner, std::u16string_view text, std::u16string_view caption)>;
  // Lets the user choose a printer and returns its device context, which the print job
  // deletes when it is done; null when the user cancels.
  using PrintDialogFunction = std::function<DeviceContext()>;

  CRemoteDispDialog();
  ~CRemoteDispDialog() override;
  CRemoteDispDialog(const CRemoteDispDialog&) = delete;
  CRemoteDispDialog& operator=(const CRemoteDispDialog&) = delete;

  // Creates the dialog window as a child of `parent`, at its top-left corner, and shows
  // it; returns it (the one already made when called again). The window is destroyed
  // with its parent. Null when the window cannot be made.
  WindowHandle Create(WindowHandle parent);
  WindowHandle window() const { return window_; }

  // What Start stored, the session, the status line and its observer: the part of the
  // dialog that needs no toolkit. Hosts and the control set and read them there (port,
  // connector and secure channel through SetConnectionOptions; StopSession lets the
  // next paint start a new session).
  DialogCore& core() { return core_; }
  const DialogCore& core() const { return core_; }

  // Begins the session at the next paint and asks for one.
  void SetStartPending();
  // Resizes the window to the dialog size for the screen size, in place; nothing
  // without a window.
  void ResizeToScreen();

  // Replace the platform's message box and print dialog (hosts without a screen, tests).
  // An empty function restores the platform's.
  void SetMessageBox(MessageBoxFunction function);
  void SetPrintDialog(PrintDialogFunction function);

  // The child control with an id (an HWND), or null before the first session.
  WindowHandle Control(ControlId id) const;
  // Milliseconds until the session timer fires, or -1 while it is not armed.
  int sessionTimerRemainingMs() const;

  // The print button's handler; returns when the job was sent or cancelled.
  void OnPrintButton();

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

  // The dialog procedure's side: one message to `window`. Returns true when the message
  // was handled, with *result what the dialog procedure answers.
  bool HandleMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                     intptr_t* result);

 private:
  void FirstPaintStart();
  void CreateChildControls();
  void OnPaint();
  void OnWindowDestroyed();
  // Copies `rect` of the screen image to the device context at the same place.
  void CopyToDevice(DeviceContext dc, const ScreenImage& image, const Rect& rect);

  MessageBoxFunction messageBox_;
  PrintDialogFunction printDialog_;

  // White brushes for the dialog's background and its static texts (HBRUSH), one of
  // each kind, made at the first colour request.
  void* m_brushDialog = nullptr;
  void* m_brushStatic = nullptr;

  WindowHandle window_ = nullptr;
  // The window the worker's wake-ups are posted to: set with the window and cleared
  // once the session has stopped in its destruction.
  std::atomic<WindowHandle> dispatchTarget_{nullptr};
  WindowHandle m_status = nullptr;
  WindowHandle m_btnControl = nullptr;
  WindowHandle m_btnPrint = nullptr;
  WindowHandle m_version = nullptr;
  WindowHandle m_labelUserName = nullptr;
  WindowHandle m_editUserName = nullptr;
  WindowHandle m_labelPassword = nullptr;
  WindowHandle m_editPassword = nullptr;

  // When the session timer was armed (platform::TickCount64) and for how long.
  uint64_t timerArmedAt_ = 0;
  uint32_t timerInterval_ = 0;
  bool timerArmed_ = false;

  // Set while SetFocusToDialog gives the focus to the dialog itself, which the dialog
  // manager would otherwise hand on to its first control.
  bool focusingDialog_ = false;
  // True from a wake-up's post until the dialog's thread takes it, so that a burst of
  // updates posts one message.
  std::atomic<bool> dispatchPosted_{false};

  // Rows of one drawing: the screen image's pixels, copied out under its lock.
  std::vector<uint16_t> scratch_;

  // What Start stored, the session and the status line. Declared last so that the
  // session stops before the members the view operations use go.
  DialogCore core_;
};

}  // namespace remote_display
