/*
 * Turns the reason a session ended into a sentence for the user, an exit status for scripted runs
 * and a yes or no on retrying, and counts out the growing pauses between attempts. The three
 * functions keep no state; only the backoff remembers how many attempts were begun.
 */
#include "session_end.h"

#include <algorithm>

#include "tool_support/error_words.h"
#include "remote_display/secure_start/vistorel_secure_channel.h"
#include "viewer_options.h"

namespace vistorel_viewer {

using remote_display::SessionEnd;

std::string DescribeSessionEnd(const remote_display::SessionEndReport& report, const std::string& host) {
  switch (report.reason) {
    case SessionEnd::kCannotConnect:
      return tool_support::ConnectFailureWords(host, report.nameLookupFailed, report.error);
    case SessionEnd::kVersionMismatch: return "the recorder speaks another protocol version";
    case SessionEnd::kAlreadyViewing: return "another viewer is watching this recorder";
    case SessionEnd::kConnectionLost: return "the recorder closed the connection";
    case SessionEnd::kNoGreeting: return "the recorder accepted the connection but sent no greeting";
    case SessionEnd::kOutOfMemory: return "out of memory for the screen image";
    case SessionEnd::kSecureLinkRefused: return remote_display::DescribeTlsRefusal(report.tlsRefusal, host);
  }
  return "the session ended";
}

int ExitStatusFor(SessionEnd reason) {
  switch (reason) {
    case SessionEnd::kCannotConnect: return kExitCannotConnect;
    case SessionEnd::kVersionMismatch:
    case SessionEnd::kAlreadyViewing: return kExitTurnedAway;
    case SessionEnd::kConnectionLost:
    case SessionEnd::kNoGreeting:
    case SessionEnd::kOutOfMemory: return kExitFailed;
    case SessionEnd::kSecureLinkRefused: return kExitNotSecured;
  }
  // Reached only by a value outside the cases above, which then counts as a plain failure.
  return kExitFailed;
}

bool RetryMayHelp(SessionEnd reason) {
  return reason == SessionEnd::kCannotConnect || reason == SessionEnd::kConnectionLost ||
         reason == SessionEnd::kNoGreeting;
}

std::optional<uint32_t> ReconnectBackoff::NextPauseMs() {
  if (attempts_ >= kMaxAttempts) return std::nullopt;
  // The shift doubles the pause with each attempt: 1000 << 4 is 16000, while 1000 << 5 would be
  // 32000 and is cut to 30000. The check above keeps the shift at 5 or less.
  const uint32_t pause = std::min(kLongestPauseMs, kFirstPauseMs << attempts_);
  ++attempts_;
  return pause;
}

}  // namespace vistorel_viewer
