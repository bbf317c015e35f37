#pragma once
// Carries the session worker's wake-ups to the dialog's thread as plain posted events.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>

namespace remote_display {

class DispatchReceiver final : public QObject {
 public:
  explicit DispatchReceiver(std::function<void()> onDispatch) : onDispatch_(std::move(onDispatch)) {}

  // Any thread.
  void Post() {
    auto* event = new QEvent(kDispatchEvent);
    // Qt's event queue orders the hand-over, but the race checker cannot see into it;
    // this release, paired with the acquire in event(), tells it the same thing.
    posted_.fetch_add(1, std::memory_order_release);
    QCoreApplication::postEvent(this, event);
  }

  bool event(QEvent* event) override {
    posted_.load(std::memory_order_acquire);
    if (event->type() != kDispatchEvent) return QObject::event(event);
    onDispatch_();
    return true;
  }

 private:
  static inline const QEvent::Type kDispatchEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
  std::function<void()> onDispatch_;
  std::atomic<uint32_t> posted_{0};
};

}  // namespace remote_display
