/*
 * Hands an alert to the backend, or stores it in a list while capturing is on. One mutex guards
 * the flag and the list; CaptureAlerts empties the list whether it switches on or off, and
 * TakeCapturedAlerts empties it without ending the capture.
 */
#include "platform/alert.h"

#include <mutex>

namespace platform {
namespace detail {
// One per backend: shows the alert to the user.
void PresentAlert(std::string_view caption, std::string_view text, AlertIcon icon);
}  // namespace detail

namespace {
std::mutex captureMutex;
bool capturing = false;
std::vector<testing::CapturedAlert> captured;
}  // namespace

void ShowAlert(std::string_view caption, std::string_view text, AlertIcon icon) {
  {
    std::lock_guard hold(captureMutex);
    if (capturing) {
      captured.push_back({std::string(caption), std::string(text), icon});
      return;
    }
  }
  // The lock is released by now, so an alert that stays open does not block other threads here.
  detail::PresentAlert(caption, text, icon);
}

namespace testing {

void CaptureAlerts(bool on) {
  std::lock_guard hold(captureMutex);
  capturing = on;
  captured.clear();
}

std::vector<CapturedAlert> TakeCapturedAlerts() {
  std::lock_guard hold(captureMutex);
  std::vector<CapturedAlert> taken;
  taken.swap(captured);
  return taken;
}

}  // namespace testing
}  // namespace platform
