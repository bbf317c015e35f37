#include "session_end.h"

#include <algorithm>

#include "platform/errors.h"
#include "viewer_options.h"

namespace vistorel_viewer {

namespace {

using remote_display::SessionEnd;

std::string DescribeConnectError(int error) {
  switch (error) {
    case platform::kWsaConnectionRefused: return "connection refused";
    case platform::kWsaTimedOut: return "connection timed out";
    case platform::kWsaHostUnreachable:
    case platform::kWsaHostDown: return "host unreachable";
    case platform::kWsaNetworkUnreachable:
    case platform::kWsaNetworkDown: return "network unreachable";
    case platform::kWsaAddressNotAvailable: return "address not available";
    case platform::kWsaConnectionReset:
    case platform::kWsaConnectionAborted: return "the recorder dropped the connection at once";
    default: break;
  }
  return "cannot connect (error " + std::to_string(error) + ")";
}

}  // namespace

std::string DescribeSessionEnd(const remote_display::SessionEndReport& report, const std::string& host) {
  switch (report.reason) {
    case SessionEnd::kCannotConnect:
      if (report.nameLookupFailed) return "cannot resolve " + host;
      return DescribeConnectError(report.error);
    case SessionEnd::kVersionMismatch: return "the recorder speaks another protocol version";
    case SessionEnd::kAlreadyViewing: return "another viewer is watching this recorder";
    case SessionEnd::kConnectionLost: return "the recorder closed the connection";
    case SessionEnd::kNoGreeting: return "the recorder accepted the connection but sent no greeting";
    case SessionEnd::kOutOfMemory: return "out of memory for the screen image";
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
  }
  return kExitFailed;
}

bool RetryMayHelp(SessionEnd reason) {
  return reason == SessionEnd::kCannotConnect || reason == SessionEnd::kConnectionLost ||
         reason == SessionEnd::kNoGreeting;
}

std::optional<uint32_t> ReconnectBackoff::NextPauseMs() {
  if (attempts_ >= kMaxAttempts) return std::nullopt;
  const uint32_t pause = std::min(kLongestPauseMs, kFirstPauseMs << attempts_);
  ++attempts_;
  return pause;
}

}  // namespace vistorel_viewer
