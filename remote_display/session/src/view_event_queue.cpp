#include "remote_display/session/view_event_queue.h"

#include <algorithm>
#include <array>

namespace remote_display {

namespace {

// A draw request of an empty rectangle still reaches the view (a frame update with an
// empty rectangle is still an update), so "nothing drawn" is no rectangle at all.
void Merge(std::optional<Rect>& dirty, const Rect& rect) {
  dirty = dirty ? BoundingRect(*dirty, rect) : rect;
}

}  // namespace

Rect BoundingRect(const Rect& a, const Rect& b) {
  if (a.empty()) return b.empty() ? Rect{} : b;
  if (b.empty()) return a;
  return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

ViewEventQueue::ViewEventQueue(SessionView* view, platform::EventHandle stopEvent)
    : view_(view), stopEvent_(std::move(stopEvent)) {}

template <typename Change>
void ViewEventQueue::Push(Change change) {
  std::unique_lock<std::mutex> lock(lock_);
  while (view_ != nullptr && pending_.requests >= kCapacity) {
    // Reset under the lock and set by Drain under it, so a drain between the unlock and
    // the wait still ends the wait.
    roomEvent_->Reset();
    lock.unlock();
    const std::array<platform::Event*, 2> events{roomEvent_.get(), stopEvent_.get()};
    const uint32_t woken = platform::WaitForAny(events, platform::kInfinite);
    lock.lock();
    // Once the session stops, requests merge without waiting: the worker is on its way
    // out, and merging takes no memory.
    if (woken != platform::kWaitObject0) break;
  }
  if (view_ == nullptr) return;
  const Kind kind = change(pending_);
  pending_.order[kind] = ++pending_.requests;
  peakPending_ = std::max(peakPending_, pending_.requests);
  // One wake-up is enough until the dialog has drained; RequestDispatch only posts, so
  // calling it under the lock cannot wait for the dialog's thread.
  if (!wakePending_) {
    wakePending_ = true;
    view_->RequestDispatch();
  }
}

void ViewEventQueue::SetStatusText(std::u16string text) {
  Push([&](ViewChanges& changes) -> Kind {
    changes.statusText = std::move(text);
    return kStatusText;
  });
}

void ViewEventQueue::SetControlButtonText(std::u16string text) {
  Push([&](ViewChanges& changes) -> Kind {
    changes.buttonText = std::move(text);
    return kButtonText;
  });
}

void ViewEventQueue::EnableControlButton(bool enabled) {
  Push([&](ViewChanges& changes) -> Kind {
    changes.buttonEnabled = enabled;
    return kButtonEnabled;
  });
}

void ViewEventQueue::EnableCredentialBoxes(bool enabled) {
  Push([&](ViewChanges& changes) -> Kind {
    changes.boxesEnabled = enabled;
    return kBoxesEnabled;
  });
}

void ViewEventQueue::DrawImageRect(const Rect& rect) {
  Push([&](ViewChanges& changes) -> Kind {
    if (changes.cover) {
      Merge(changes.drawnAfterCover, rect);
      return kDrawnAfterCover;
    }
    Merge(changes.drawnBeforeCover, rect);
    return kDrawnBeforeCover;
  });
}

void ViewEventQueue::FillRectWithText(const Rect& rect, Rgb fill, std::u16string text,
                                      Rgb textColour, Rgb textBackground) {
  Push([&](ViewChanges& changes) -> Kind {
    // The new cover goes over everything drawn so far. It spans the whole picture, so it
    // also hides an earlier cover, which need not be drawn.
    if (changes.drawnAfterCover) {
      Merge(changes.drawnBeforeCover, *changes.drawnAfterCover);
      changes.order[kDrawnBeforeCover] = changes.order[kDrawnAfterCover];
      changes.drawnAfterCover.reset();
      changes.order[kDrawnAfterCover] = 0;
    }
    changes.cover = Cover{rect, fill, std::move(text), textColour, textBackground};
    return kCover;
  });
}

void ViewEventQueue::ArmSessionTimer(uint32_t intervalMs) {
  Push([&](ViewChanges& changes) -> Kind {
    changes.timerIntervalMs = intervalMs;
    return kTimer;
  });
}

void ViewEventQueue::SessionEnded(SessionEndReport report) {
  Push([&](ViewChanges& changes) -> Kind {
    changes.ended = report;
    return kEnded;
  });
}

void ViewEventQueue::Drain(SessionView& view, const ScreenImage* image) {
  if (inDrain_) {
    drainAgain_ = true;
    return;
  }
  inDrain_ = true;
  ViewChanges changes;
  {
    std::lock_guard<std::mutex> lock(lock_);
    changes = std::move(pending_);
    pending_ = ViewChanges{};
    wakePending_ = false;
    roomEvent_->Set();
  }
  ReplayInto(view, changes, image);
  inDrain_ = false;
  if (!drainAgain_) return;
  // A nested drain was turned away while this one replayed: what gathered meanwhile
  // gets a dispatch of its own.
  drainAgain_ = false;
  std::lock_guard<std::mutex> lock(lock_);
  if (view_ != nullptr && pending_.requests > 0) {
    wakePending_ = true;
    view_->RequestDispatch();
  }
}

void ViewEventQueue::ReplayInto(SessionView& view, ViewChanges& changes, const ScreenImage* image) {
  std::array<Kind, kKinds> kinds{};
  std::size_t count = 0;
  for (std::size_t kind = 0; kind < kKinds; ++kind)
    if (changes.order[kind] != 0) kinds[count++] = static_cast<Kind>(kind);
  std::sort(kinds.begin(), kinds.begin() + static_cast<std::ptrdiff_t>(count),
            [&](Kind a, Kind b) { return changes.order[a] < changes.order[b]; });
  for (std::size_t i = 0; i < count; ++i) {
    switch (kinds[i]) {
      case kStatusText: view.SetStatusText(*changes.statusText); break;
      case kButtonText: view.SetControlButtonText(*changes.buttonText); break;
      case kButtonEnabled: view.EnableControlButton(*changes.buttonEnabled); break;
      case kBoxesEnabled: view.EnableCredentialBoxes(*changes.boxesEnabled); break;
      case kTimer: view.ArmSessionTimer(*changes.timerIntervalMs); break;
      case kDrawnBeforeCover:
        if (image != nullptr) view.DrawImageRect(*image, *changes.drawnBeforeCover);
        break;
      case kCover: {
        const Cover& cover = *changes.cover;
        view.FillRectWithText(cover.rect, cover.fill, cover.text, cover.textColour, cover.textBackground);
        break;
      }
      case kDrawnAfterCover:
        if (image != nullptr) view.DrawImageRect(*image, *changes.drawnAfterCover);
        break;
      case kEnded: view.OnSessionEndReport(*changes.ended); break;
      case kKinds: break;
    }
  }
}

void ViewEventQueue::Close() {
  std::lock_guard<std::mutex> lock(lock_);
  view_ = nullptr;
  pending_ = ViewChanges{};
  roomEvent_->Set();
}

std::size_t ViewEventQueue::pending() const {
  std::lock_guard<std::mutex> lock(lock_);
  return pending_.requests;
}

std::size_t ViewEventQueue::peakPending() const {
  std::lock_guard<std::mutex> lock(lock_);
  return peakPending_;
}

}  // namespace remote_display
