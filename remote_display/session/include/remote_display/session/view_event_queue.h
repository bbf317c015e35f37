#pragma once
// Carries the worker's requests to the dialog (texts, enabling, drawing, the timer) over
// to the dialog's thread. The worker pushes and wakes the dialog through
// SessionView::RequestDispatch(); the dialog's thread drains the queue into its view.
//
// The queue keeps what the view is to show, not every request: a text keeps only its
// latest value, and the rectangles drawn merge into one dirty rectangle (before and after
// the secure-zone cover, which hides everything drawn before it). Its memory is therefore
// fixed whatever the recorder sends. To keep the worker from decoding far more than the
// window shows, at most kCapacity requests gather between two drains: the worker then
// waits until the dialog's thread drains or the session stops, so a fast recorder is
// slowed to the window's pace (its data waits in the connection) and a host whose thread
// is stuck (a terminal whose output nobody reads) slows the session instead of growing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/sync.h"
#include "remote_display/session/session_view.h"

namespace remote_display {

class ScreenImage;

class ViewEventQueue {
 public:
  // Requests that may gather between two drains before the worker waits.
  static constexpr std::size_t kCapacity = 64;

  // `stopEvent` is the session's: once it is set, the worker no longer waits for room.
  ViewEventQueue(SessionView* view, platform::EventHandle stopEvent);

  // Worker side. Each is dropped once the queue is closed; each may wait for room while
  // kCapacity requests are pending. The worker must hold no lock that the dialog's
  // thread takes when it calls these.
  void SetStatusText(std::u16string text);
  void SetControlButtonText(std::u16string text);
  void EnableControlButton(bool enabled);
  void EnableCredentialBoxes(bool enabled);
  void DrawImageRect(const Rect& rect);
  void FillRectWithText(const Rect& rect, Rgb fill, std::u16string text, Rgb textColour,
                        Rgb textBackground);
  void ArmSessionTimer(uint32_t intervalMs);
  void SessionEnded(SessionEndReport report);

  // Dialog's thread: hands what gathered so far to `view`, each change where its latest
  // request stood: the texts and states, the dirty rectangle drawn before the cover, the
  // cover, the one drawn after it, the end of the session. Draw requests use `image`;
  // they are skipped when it is null (the session already freed it).
  void Drain(SessionView& view, const ScreenImage* image);

  // Dialog's thread: drops what is queued and everything pushed later, and forgets the
  // view, so that a worker that outlives its session can no longer reach the dialog.
  void Close();

  // Requests pending now, and the most that were ever pending at once (for tests and
  // benchmarks); never more than kCapacity while the session runs.
  std::size_t pending() const;
  std::size_t peakPending() const;

 private:
  struct Cover {
    Rect rect;
    Rgb fill;
    std::u16string text;
    Rgb textColour;
    Rgb textBackground;
  };
  // What one drain hands to the view; each change is replayed where its latest request
  // stood among the others.
  enum Kind : std::size_t {
    kStatusText, kButtonText, kButtonEnabled, kBoxesEnabled, kTimer,
    kDrawnBeforeCover, kCover, kDrawnAfterCover, kEnded, kKinds
  };
  struct ViewChanges {
    // For each kind, the number of its latest request since the drain; 0 for none.
    std::array<std::size_t, kKinds> order{};
    std::optional<std::u16string> statusText;
    std::optional<std::u16string> buttonText;
    std::optional<bool> buttonEnabled;
    std::optional<bool> boxesEnabled;
    std::optional<uint32_t> timerIntervalMs;
    std::optional<Rect> drawnBeforeCover;
    std::optional<Cover> cover;
    std::optional<Rect> drawnAfterCover;
    std::optional<SessionEndReport> ended;
    std::size_t requests = 0;
  };

  // Waits for room, then lets `change` merge the request into pending_ (and name the
  // kind it changed) and wakes the dialog once per drain.
  template <typename Change>
  void Push(Change change);
  void ReplayInto(SessionView& view, ViewChanges& changes, const ScreenImage* image);

  mutable std::mutex lock_;
  SessionView* view_;  // null once closed
  platform::EventHandle stopEvent_;
  // Set while there is room; the worker waits on it and on the stop event.
  platform::EventHandle roomEvent_ = platform::Event::Create(platform::ResetMode::kManual, true);
  bool wakePending_ = false;
  ViewChanges pending_;
  std::size_t peakPending_ = 0;
  // Dialog's thread only: a view that runs a nested event loop must not drain again
  // while the outer drain replays; the outer one asks for another dispatch instead.
  bool inDrain_ = false;
  bool drainAgain_ = false;
};

// The smallest rectangle that holds both (an empty one holds nothing).
Rect BoundingRect(const Rect& a, const Rect& b);

}  // namespace remote_display
