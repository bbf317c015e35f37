#pragma once
// Alerts for the user from code that has no window of its own: a message box on Windows
// (modal, no owner), a line on standard error elsewhere.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class AlertIcon { kNone, kExclamation };

// `caption` and `text` are UTF-8. Returns once the user has closed the box.
void ShowAlert(std::string_view caption, std::string_view text, AlertIcon icon = AlertIcon::kNone);

namespace testing {

struct CapturedAlert {
  std::string caption;
  std::string text;
  AlertIcon icon = AlertIcon::kNone;
};

// While capturing, ShowAlert keeps its alerts here instead of showing them: a test must
// never stop on a message box that nobody closes. Starting a capture forgets what an
// earlier one kept.
void CaptureAlerts(bool on);
// The alerts kept since the capture started, oldest first; the list is emptied.
std::vector<CapturedAlert> TakeCapturedAlerts();

}  // namespace testing
}  // namespace platform
