#pragma once
// What a remote display session needs of the dialog that shows it.
//
// A host (the desktop viewer, the terminal host, a test) implements SessionView and owns
// one RemoteDisplaySession (remote_display_session.h). The host's own thread, called
// the dialog's thread below, is the one that creates the session and calls all of its
// operations; the session's worker thread reads from the recorder.
//
// Threading contract:
// - RequestDispatch() is the only operation called from the worker thread. It must
//   return at once without waiting for the dialog's thread (post a message, set a flag,
//   queue a call); the dialog's thread then calls RemoteDisplaySession::
//   DispatchViewEvents(), which replays what the worker asked for, in order.
// - Every other operation is called on the dialog's thread only: from
//   DispatchViewEvents() or from the session operation that the dialog itself called
//   (OnControlButton, the input handlers, OnSessionTimer, StopSession).
// The worker waits for the dialog's thread only when the dialog falls behind (a full
// view queue, see view_event_queue.h), and then on the session's stop event as well, so
// the stop sequence, which runs on the dialog's thread and waits for the worker, cannot
// deadlock with it.

#include <cstdint>
#include <string>
#include <string_view>

#include "remote_display/session/secure_channel.h"

namespace remote_display {

class ScreenImage;

// A rectangle in screen pixels; right and bottom are exclusive.
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  int32_t width() const { return right > left ? right - left : 0; }
  int32_t height() const { return bottom > top ? bottom - top : 0; }
  bool empty() const { return width() == 0 || height() == 0; }
  bool operator==(const Rect&) const = default;
};

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

// Why a session's worker ended on its own (the stop sequence is not reported: the
// dialog started it).
enum class SessionEnd {
  kCannotConnect,    // the address did not resolve or the connection failed
  kVersionMismatch,  // the recorder speaks another protocol version
  kAlreadyViewing,   // another viewer watches this recorder; the connection stays open
  kConnectionLost,   // a read failed or the recorder closed the connection
  kNoGreeting,       // the recorder accepted the connection but sent no greeting in time
  kOutOfMemory,      // the screen image could not be allocated
  kSecureLinkRefused,  // TLS did not secure the link and the TLS policy forbids plain
};

// A session's end as its host learns it: the reason and, when a call failed, which one
// and its error number, so that a host can tell the user what happened.
struct SessionEndReport {
  SessionEnd reason = SessionEnd::kConnectionLost;
  // kCannotConnect only: true when the name lookup failed (or the address was too long
  // to look up), false when the connection itself failed.
  bool nameLookupFailed = false;
  // The error number (platform/errors.h) of the lookup or of the connect:
  // kWsaHostNotFound and kin, kWsaConnectionRefused, kWsaTimedOut, ...; 0 when none is
  // known (every end but kCannotConnect).
  int error = 0;
  // kSecureLinkRefused only: why.
  TlsRefusal tlsRefusal = TlsRefusal::kNone;
};

class SessionView {
 public:
  virtual ~SessionView() = default;

  // Worker thread. Asks the dialog's thread to call DispatchViewEvents() soon. Must not
  // block.
  virtual void RequestDispatch() = 0;

  // The status line below the picture. Texts are shown exactly as given, blanks included.
  virtual void SetStatusText(std::u16string_view text) = 0;
  // The control button ("Take Control" / "Release Control") and whether it can be pressed.
  virtual void SetControlButtonText(std::u16string_view text) = 0;
  virtual void EnableControlButton(bool enabled) = 0;
  // The user name and password boxes, both at once.
  virtual void EnableCredentialBoxes(bool enabled) = 0;

  // A frame update was applied: draw `rect` of `image` onto the view at the same place,
  // 1:1 (copy it with ScreenImage::CopyRect). `rect` is already clipped to the image
  // and may be empty. The image stays valid for the duration of the call; to keep it
  // for a later repaint use RemoteDisplaySession::CurrentImage().
  virtual void DrawImageRect(const ScreenImage& image, const Rect& rect) = 0;

  // Fills `rect` of the view with `fill` and draws `text` on one line, centred
  // horizontally and vertically, in `textColour` on an opaque `textBackground`. Used for
  // the secure-zone cover, which is drawn on the view only: the image is unchanged, so
  // a repaint shows the picture uncovered until the next update covers it again.
  virtual void FillRectWithText(const Rect& rect, Rgb fill, std::u16string_view text,
                                Rgb textColour, Rgb textBackground) = 0;

  // Timer 1 of the dialog: arm it with `intervalMs`, replacing any running count, or kill
  // it. When it fires, the dialog calls RemoteDisplaySession::OnSessionTimer().
  virtual void ArmSessionTimer(uint32_t intervalMs) = 0;
  virtual void KillSessionTimer() = 0;

  // A modal message box owned by the dialog with one OK button; returns when it is closed.
  virtual void ShowModalMessage(std::u16string_view text, std::u16string_view caption) = 0;

  // Asks the host's top-level window (the one that contains the dialog) to close, as if
  // the user had clicked its close box.
  virtual void CloseHostWindow() = 0;

  // The texts typed into the user name and password boxes (at most 25 characters each),
  // and emptying both boxes.
  virtual std::u16string UserNameText() = 0;
  virtual std::u16string PasswordText() = 0;
  virtual void ClearCredentialBoxes() = 0;

  // Gives the keyboard focus to the dialog window.
  virtual void SetFocusToDialog() = 0;

  // The worker ended on its own. The status line already shows what the user should
  // know; hosts without a window (scripts) use this to decide their exit.
  virtual void OnSessionEnded(SessionEnd reason) { (void)reason; }
  // The same end with what is known of its cause; the session calls this one. Hosts that
  // only need the reason keep OnSessionEnded.
  virtual void OnSessionEndReport(const SessionEndReport& report) { OnSessionEnded(report.reason); }
};

}  // namespace remote_display
