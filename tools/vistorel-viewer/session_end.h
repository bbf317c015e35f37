#pragma once
// What the viewer's window and its scripted runs say when a session ends on its own,
// and how it tries again. The control's status line keeps the session's own texts; the
// host window says what happened in words a user can act on.

#include <cstdint>
#include <optional>
#include <string>

#include "remote_display/session/session_view.h"

namespace vistorel_viewer {

// "cannot resolve HOST", "connection refused", "the recorder closed the connection", ...
std::string DescribeSessionEnd(const remote_display::SessionEndReport& report, const std::string& host);

// The exit status of a scripted run that the session's end stops.
int ExitStatusFor(remote_display::SessionEnd reason);

// True when trying again may help: a failed connect or a lost connection. A recorder of
// another version or one that serves another viewer is left to the user.
bool RetryMayHelp(remote_display::SessionEnd reason);

// The pauses of --reconnect: 1, 2, 4, 8, 16 and 30 s, then no more until Reset (the
// viewer was admitted again, or the user asked for a reconnect).
class ReconnectBackoff {
 public:
  static constexpr int kMaxAttempts = 6;
  static constexpr uint32_t kFirstPauseMs = 1000;
  static constexpr uint32_t kLongestPauseMs = 30000;

  // The pause before the next attempt, or nothing once every attempt is spent.
  std::optional<uint32_t> NextPauseMs();
  void Reset() { attempts_ = 0; }
  // Attempts begun since the last Reset.
  int attempts() const { return attempts_; }

 private:
  int attempts_ = 0;
};

}  // namespace vistorel_viewer
