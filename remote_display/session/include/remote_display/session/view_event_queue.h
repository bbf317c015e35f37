#pragma once
// Carries the worker's requests to the dialog (texts, enabling, drawing, the timer) over
// to the dialog's thread. The worker pushes and wakes the dialog through
// SessionView::RequestDispatch(); the dialog's thread drains the queue into its view.
// The worker therefore never waits for the dialog's thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "remote_display/session/session_view.h"

namespace remote_display {

class ScreenImage;

class ViewEventQueue {
 public:
  explicit ViewEventQueue(SessionView* view) : view_(view) {}

  // Worker side. Each is dropped once the queue is closed.
  void SetStatusText(std::u16string text);
  void SetControlButtonText(std::u16string text);
  void EnableControlButton(bool enabled);
  void EnableCredentialBoxes(bool enabled);
  void DrawImageRect(const Rect& rect);
  void FillRectWithText(const Rect& rect, Rgb fill, std::u16string text, Rgb textColour,
                        Rgb textBackground);
  void ArmSessionTimer(uint32_t intervalMs);
  void SessionEnded(SessionEndReport report);

  // Dialog's thread: replays everything queued so far into `view`, in order. Draw
  // requests use `image`; they are skipped when it is null (the session already freed it).
  void Drain(SessionView& view, const ScreenImage* image);

  // Dialog's thread: drops what is queued and everything pushed later, and forgets the
  // view, so that a worker that outlives its session can no longer reach the dialog.
  void Close();

 private:
  struct StatusText { std::u16string text; };
  struct ButtonText { std::u16string text; };
  struct ButtonEnabled { bool enabled; };
  struct BoxesEnabled { bool enabled; };
  struct Draw { Rect rect; };
  struct Fill { Rect rect; Rgb fill; std::u16string text; Rgb textColour; Rgb textBackground; };
  struct Timer { uint32_t intervalMs; };
  struct Ended { SessionEndReport report; };
  using Entry = std::variant<StatusText, ButtonText, ButtonEnabled, BoxesEnabled, Draw, Fill, Timer, Ended>;

  void Push(Entry entry);

  std::mutex lock_;
  SessionView* view_;  // null once closed
  bool wakePending_ = false;
  std::vector<Entry> pending_;
  // Swapped with pending_ while draining so that a steady frame stream reuses both
  // vectors' storage and allocates nothing.
  std::vector<Entry> draining_;
  // Dialog's thread only: a view that runs a nested event loop must not drain again
  // while the outer drain walks draining_.
  bool inDrain_ = false;
};

}  // namespace remote_display
