#pragma once
// The desktop viewer's command line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vistorel_viewer {

struct ViewerOptions {
  // The recorder's host name or IPv4 address, without a port: HOST:PORT on the command
  // line sets `port`.
  std::string address;
  bool zy = false;
  int16_t recorderType = 0;
  int16_t webUserId = 0;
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
  bool showVersion = false;  // --version: print it and exit
  bool scripted() const { return !snapshotPath.empty() || !printPdfPath.empty(); }
};

extern const char* const kUsage;

// Exit statuses of a run, scripted or not.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;         // a scripted step failed, or no display
inline constexpr int kExitCannotConnect = 2;  // the address did not resolve or the connect failed
inline constexpr int kExitTurnedAway = 3;     // another protocol version, or another viewer
inline constexpr int kExitNotSecured = 4;     // the TLS policy forbids the plain link on offer
inline constexpr int kExitUsage = 64;

// Fills `options` from the arguments; false with `error` set for bad input.
bool ParseViewerOptions(const std::vector<std::string>& arguments, ViewerOptions* options,
                        std::string* error, bool* help);

}  // namespace vistorel_viewer
