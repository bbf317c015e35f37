#pragma once
// DialogCore: what the remote display dialog keeps and decides without a window
// toolkit. Both dialogs (Qt, USER/GDI) own one and keep only what their toolkit does:
// windows, painting, printing devices and input events.
//
// It holds what the control's Start stores until the first paint starts a session, the
// session itself, the status line's last text and the observers hosts attach, the
// guard on the control button and the keys forwarded as pressed whose release has not
// gone out. Everything here runs on the dialog's thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "remote_display/session/remote_display_session.h"
#include "remote_display/session/session_view.h"

namespace remote_display {

class DialogCore {
 public:
  // `view` is the dialog; `secureChannel` is its default secure channel.
  DialogCore(SessionView& view, SecureChannelFactory secureChannel);
  ~DialogCore();
  DialogCore(const DialogCore&) = delete;
  DialogCore& operator=(const DialogCore&) = delete;

  // What the control's Start stores. The session begins at the next paint after
  // SetStartPending.
  void SetScreenSize(int32_t width, int32_t height);
  void SetAddress(std::u16string address) { m_strAddress = std::move(address); }
  void SetControlRequest(int16_t webUserId) { webUserId_ = webUserId; }
  void SetStartPending() { m_bStartPending = true; }
  void ClearStartPending() { m_bStartPending = false; }
  // Host options that the control's interface does not carry: the recorder's port
  // (always RemoteDisplayPort for real recorders), how to connect (empty: TCP) and the
  // secure channel (the dialog's own by default; empty: no secure attempt, plain at
  // once).
  void SetConnectionOptions(uint16_t port, Connector connector, SecureChannelFactory secureChannel);
  // The control's Start, short of asking for the paint: a session still running stops
  // first, as two workers must never share the session state; then the screen size,
  // the address up to its first colon and the control request are stored and the
  // start is pending.
  void StoreStart(std::u16string_view address, int32_t width, int32_t height, int16_t webUserId);

  int32_t width() const { return m_nWidth; }
  int32_t height() const { return m_nHeight; }
  const std::u16string& address() const { return m_strAddress; }
  bool startPending() const { return m_bStartPending; }

  // The first-paint start's steps that need no window: the platform's network stack,
  // once for the dialog's life, before the dialog makes its controls ...
  void StartNetwork();
  // ... and, once they exist, the session with what Start stored. False when it could
  // not be started.
  bool StartSession();
  // The stop sequence (window destroyed, restart, dialog gone): the held keys go up
  // while the connection is still open, the session stops, and the next paint starts
  // a new one.
  void StopSession();
  bool SessionStarted() const { return session_.IsStarted(); }
  RemoteDisplaySession& session() { return session_; }
  const RemoteDisplaySession& session() const { return session_; }

  // The status line, which hosts show in a title and scripts wait for. The dialog shows
  // the session's text, then tells the core, which keeps it and tells the observer.
  // ResetStatusText is the text the status line is made with at a session's start; the
  // observer does not hear it.
  void SetStatusObserver(std::function<void(const std::u16string&)> observer) {
    statusObserver_ = std::move(observer);
  }
  void StatusTextShown(std::u16string_view text);
  void ResetStatusText(std::u16string_view text) { statusText_ = std::u16string(text); }
  const std::u16string& statusText() const { return statusText_; }

  // Called when a session's worker ended on its own, with why. The status line stays as
  // the session left it; hosts show the cause in their own window and scripts end.
  void SetSessionEndObserver(std::function<void(const SessionEndReport&)> observer) {
    sessionEndObserver_ = std::move(observer);
  }
  // The dialog's SessionView::OnSessionEndReport: no release can reach the recorder any
  // more, so the held keys are forgotten; then the observer.
  void OnSessionEndReport(const SessionEndReport& report);

  // Asked on each press of the control button before anything is sent; false drops the
  // press. The control sets none: its hosts may (the desktop viewer asks before a
  // password leaves over a plain link).
  void SetControlButtonGuard(std::function<bool()> guard) { controlButtonGuard_ = std::move(guard); }
  void OnControlButton();

  // Key strokes with their releases tracked: what control mode forwards as pressed
  // gets its release, one way or another. A release that the platform delivers
  // elsewhere (a shortcut's dialog, another window) or never (the window going away)
  // would otherwise leave the key down on the recorder, and the next key would arrive
  // with it.
  void OnKeyDown(uint16_t virtualKey);
  void OnKeyUp(uint16_t virtualKey);
  // Sends the release of every key forwarded as pressed and not released yet, the last
  // pressed first.
  void ReleaseHeldKeys();
  // True while ReleaseHeldKeys sends: those releases leave the focus where it went.
  bool releasingHeldKeys() const { return releasingHeldKeys_; }
  const std::vector<uint16_t>& heldKeys() const { return heldKeys_; }

 private:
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

  std::function<void(const std::u16string&)> statusObserver_;
  std::function<void(const SessionEndReport&)> sessionEndObserver_;
  std::function<bool()> controlButtonGuard_;
  std::u16string statusText_;

  // Virtual keys forwarded as pressed whose release has not gone out, in press order.
  std::vector<uint16_t> heldKeys_;
  bool releasingHeldKeys_ = false;

  // Declared last so that it stops before the members the view operations use go.
  RemoteDisplaySession session_;
};

}  // namespace remote_display
