#pragma once
// The desktop viewer's command line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tool_support/start_options.h"

namespace vistorel_viewer {

struct ViewerOptions {
  // The recorder's host name or IPv4 address, without a port: HOST:PORT on the command
  // line sets `port`.
  std::string address;
  tool_support::StartOptions start;
  uint16_t port = 976;
  // Interactive runs: after a failed connect or a lost connection, try again with a
  // growing pause, a bounded number of times.
  bool reconnect = false;
  // Scripted runs (a machine without a screen, the demo): log in, click, save, print,
  // quit. A snapshot or a print makes the run scripted; the login and the click are
  // steps of such a run.
  std::string snapshotPath;
  std::string printPdfPath;
  std::string loginUser;  // the password comes from VISTOREL_PASSWORD
  std::optional<std::pair<int, int>> click;
  uint32_t timeoutMs = 20000;
  bool scripted() const { return !snapshotPath.empty() || !printPdfPath.empty(); }
};

// Exit statuses of a run, scripted or not.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;         // a scripted step failed, or no display
inline constexpr int kExitCannotConnect = 2;  // the address did not resolve or the connect failed
inline constexpr int kExitTurnedAway = 3;     // another protocol version, or another viewer
inline constexpr int kExitNotSecured = 4;     // the TLS policy forbids the plain link on offer
inline constexpr int kExitUsage = 64;

// Fills `options` from the arguments (without the program's name). Nothing when the
// viewer goes on; the exit status otherwise: 0 after --help or --version, kExitUsage
// after a usage error, said on standard error.
std::optional<int> ParseViewerOptions(const std::vector<std::string>& arguments, ViewerOptions* options);

}  // namespace vistorel_viewer
