#pragma once
// The scripted run of vistorel-host: what a user would do in the control's dialog, done
// through its window only (child controls found by id, text and clicks sent as
// messages), then the host ends with the script's outcome.

#include <windows.h>

#include <optional>
#include <string>
#include <utility>

namespace vistorel_host {

struct ScriptOptions {
  std::string loginUser;                   // empty: no login
  std::string password;                    // from the environment, never the command line
  std::optional<std::pair<int, int>> click;  // dialog client pixels; needs a login
  std::string snapshotPath;                // a BMP of the picture area; empty: none
  int pictureWidth = 0;
  int pictureHeight = 0;

  bool scripted() const { return !loginUser.empty() || click.has_value() || !snapshotPath.empty(); }
};

// Runs the script against the dialog inside `controlWindow` while pumping messages;
// returns 0 when every step ran, 1 (after one line on standard error) when one failed
// or the script's time ran out.
int RunScript(HWND controlWindow, const ScriptOptions& options);

}  // namespace vistorel_host
