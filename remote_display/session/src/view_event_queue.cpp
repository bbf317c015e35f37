#include "remote_display/session/view_event_queue.h"

#include <type_traits>

namespace remote_display {

void ViewEventQueue::Push(Entry entry) {
  std::lock_guard<std::mutex> lock(lock_);
  if (view_ == nullptr) return;
  pending_.push_back(std::move(entry));
  // One wake-up is enough until the dialog has drained; RequestDispatch only posts, so
  // calling it under the lock cannot wait for the dialog's thread.
  if (!wakePending_) {
    wakePending_ = true;
    view_->RequestDispatch();
  }
}

void ViewEventQueue::SetStatusText(std::u16string text) { Push(StatusText{std::move(text)}); }
void ViewEventQueue::SetControlButtonText(std::u16string text) { Push(ButtonText{std::move(text)}); }
void ViewEventQueue::EnableControlButton(bool enabled) { Push(ButtonEnabled{enabled}); }
void ViewEventQueue::EnableCredentialBoxes(bool enabled) { Push(BoxesEnabled{enabled}); }
void ViewEventQueue::DrawImageRect(const Rect& rect) { Push(Draw{rect}); }
void ViewEventQueue::FillRectWithText(const Rect& rect, Rgb fill, std::u16string text,
                                      Rgb textColour, Rgb textBackground) {
  Push(Fill{rect, fill, std::move(text), textColour, textBackground});
}
void ViewEventQueue::ArmSessionTimer(uint32_t intervalMs) { Push(Timer{intervalMs}); }
void ViewEventQueue::SessionEnded(SessionEndReport report) { Push(Ended{report}); }

void ViewEventQueue::Drain(SessionView& view, const ScreenImage* image) {
  if (inDrain_) return;
  inDrain_ = true;
  {
    std::lock_guard<std::mutex> lock(lock_);
    draining_.swap(pending_);
    wakePending_ = false;
  }
  for (Entry& entry : draining_) {
    std::visit(
        [&](auto& event) {
          using T = std::decay_t<decltype(event)>;
          if constexpr (std::is_same_v<T, StatusText>) view.SetStatusText(event.text);
          else if constexpr (std::is_same_v<T, ButtonText>) view.SetControlButtonText(event.text);
          else if constexpr (std::is_same_v<T, ButtonEnabled>) view.EnableControlButton(event.enabled);
          else if constexpr (std::is_same_v<T, BoxesEnabled>) view.EnableCredentialBoxes(event.enabled);
          else if constexpr (std::is_same_v<T, Draw>) {
            if (image != nullptr) view.DrawImageRect(*image, event.rect);
          } else if constexpr (std::is_same_v<T, Fill>)
            view.FillRectWithText(event.rect, event.fill, event.text, event.textColour,
                                  event.textBackground);
          else if constexpr (std::is_same_v<T, Timer>) view.ArmSessionTimer(event.intervalMs);
          else if constexpr (std::is_same_v<T, Ended>) view.OnSessionEndReport(event.report);
        },
        entry);
  }
  draining_.clear();
  inDrain_ = false;
}

void ViewEventQueue::Close() {
  std::lock_guard<std::mutex> lock(lock_);
  view_ = nullptr;
  pending_.clear();
}

}  // namespace remote_display
