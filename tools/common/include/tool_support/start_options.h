#pragma once
// What the control's Start takes, as the tools that stand in for its host read it from
// their command lines: the recorder type and --zy choose the screen size, and the web
// user ID goes with each control request.

#include <cstdint>

namespace CLI {
class App;
}

namespace tool_support {

struct StartOptions {
  bool zy = false;
  int16_t recorderType = 0;
  int16_t webUserId = 0;
};

// Declares --type, --zy and --user-id on `app`, read into `options`.
void AddStartOptions(CLI::App& app, StartOptions& options);

}  // namespace tool_support
