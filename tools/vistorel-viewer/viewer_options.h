#pragma once
// The desktop viewer's command line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vistorel_viewer {

struct ViewerOptions {
  std::string address;
  bool zy = false;
  int16_t recorderType = 0;
  int16_t webUserId = 0;
  uint16_t port = 976;
  // Scripted runs (a machine without a screen, the demo): log in, click, save, print,
  // quit. Any of these makes the run scripted.
  std::string snapshotPath;
  std::string printPdfPath;
  std::string loginUser;  // the password comes from VISTOREL_PASSWORD
  std::optional<std::pair<int, int>> click;
  uint32_t timeoutMs = 20000;
  bool scripted() const { return !snapshotPath.empty() || !printPdfPath.empty(); }
};

extern const char* const kUsage;

// Fills `options` from the arguments; false with `error` set for bad input.
bool ParseViewerOptions(const std::vector<std::string>& arguments, ViewerOptions* options,
                        std::string* error, bool* help);

}  // namespace vistorel_viewer
