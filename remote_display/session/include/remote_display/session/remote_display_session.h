#pragma once
// RemoteDisplaySession: the remote display viewer without a window. A host (the desktop
// dialog, the terminal host, a test) implements SessionView, owns one of these and calls
// every operation below on its own thread, the dialog's thread (see session_view.h for
// the threading contract). One session runs at a time per object; the credentials and
// the control request live as long as the object, as they do in the dialog.

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/thread.h"
#include "remote_display/session/protocol.h"
#include "remote_display/session/screen_image.h"
#include "remote_display/session/session_settings.h"
#include "remote_display/session/session_state.h"
#include "remote_display/session/session_view.h"

namespace remote_display {

class RemoteDisplaySession {
 public:
  explicit RemoteDisplaySession(SessionView& view);
  // Stops a running session and wipes the stored credentials.
  ~RemoteDisplaySession();
  RemoteDisplaySession(const RemoteDisplaySession&) = delete;
  RemoteDisplaySession& operator=(const RemoteDisplaySession&) = delete;

  // What Start stores: address, screen size, port, and the control request with the
  // web user ID. Takes effect at the next StartSession.
  void Configure(SessionSettings settings);

  // Starts the worker (the dialog does this at its first paint after Start). False
  // while a session is running (stop it first) or when no thread can be started.
  bool StartSession();

  // The stop sequence: closes the connection, waits for the worker at most
  // timings::kStopWaitMs, releases the TLS client and the image, kills the session
  // timer. A worker that has not ended by then (its waits all end on the stop, so this
  // only happens when the system stalls it) is left to finish on its own: it holds the
  // session's shared state and can no longer reach the view.
  void StopSession();

  // True from StartSession until StopSession, even after the worker ended on its own.
  bool IsStarted() const { return state_ != nullptr; }

  // Replays what the worker asked of the view since the last call. Call it on the
  // dialog's thread after SessionView::RequestDispatch().
  void DispatchViewEvents();

  // The control button (login or release) and timer 1 of the dialog.
  void OnControlButton();
  void OnSessionTimer();
  // Restarts the session time-out count, when the recorder set one.
  void RestartSessionTimer();

  // Input on the view. Forwarded to the recorder only in control mode. Coordinates are
  // the dialog's client coordinates (the picture sits at the origin, 1:1) and are sent
  // as their low 16 bits; key codes are virtual-key codes, sent as their low 16 bits.
  void OnKeyDown(uint32_t virtualKey);
  void OnKeyUp(uint32_t virtualKey);
  void OnLeftButtonDown(int32_t x, int32_t y);
  void OnLeftButtonUp(int32_t x, int32_t y);
  void OnLeftButtonDoubleClick(int32_t x, int32_t y);

  // The screen image of the running session, for repaints and snapshots; null before
  // the greeting admitted the viewer and after the session ended.
  std::shared_ptr<const ScreenImage> CurrentImage() const;

  // Printing holds the frame lock for a whole job, so that no update lands meanwhile.
  // The worker holds it only to apply an update that has fully arrived, so taking it
  // never waits for the recorder.
  // The returned lock owns nothing when no session is running; while it is held it
  // keeps its session's state alive, so a session stopped meanwhile (the window closed
  // from a nested event loop of the print dialog) cannot free the lock under it.
  class FrameLock {
   public:
    FrameLock() = default;
    explicit FrameLock(std::shared_ptr<SessionState> state);
    bool owns() const { return lock_.owns_lock(); }
    // What the locked session had when the lock was taken and still has: its most
    // recent frame header and its screen image (null once the session freed it).
    FrameHeader lastFrameHeader() const;
    std::shared_ptr<const ScreenImage> image() const;

   private:
    // Declared first so that the lock is released before the state can go.
    std::shared_ptr<SessionState> state_;
    std::unique_lock<std::mutex> lock_;
  };
  FrameLock LockFrames();
  // The most recent frame header; call it while holding LockFrames().
  FrameHeader LastFrameHeader() const;

  // The worker's view requests that wait for the next DispatchViewEvents, and the most
  // that ever waited at once (never more than ViewEventQueue::kCapacity); for tests and
  // benchmarks. 0 without a session.
  std::size_t pendingViewRequests() const;
  std::size_t peakPendingViewRequests() const;

  bool connected() const;
  // True while the connection runs secured (the TLS client is in place).
  bool secureMode() const;
  bool controlMode() const;
  bool controlGranted() const;
  int16_t sessionTimeout() const;

 private:
  bool ConnectionUsable() const;
  void Send(std::span<const uint8_t> message, bool pause);
  void Forward(std::span<const uint8_t> message, bool pause);

  SessionView& view_;
  SessionSettings settings_;
  CredentialsRecord credentials_;
  ControlRequest controlRequest_;
  std::shared_ptr<SessionState> state_;
  std::unique_ptr<platform::Thread> worker_;
};

}  // namespace remote_display
