/*
 * Declares the start options that several tools share, so that they read them the same way.
 */
#include "tool_support/start_options.h"

#include <CLI/CLI.hpp>

#include "tool_support/command_line.h"

namespace tool_support {

void AddStartOptions(CLI::App& app, StartOptions& options) {
  // The bounds are those of int16_t, the type of the field. The option writes into the caller's
  // `options` during the parse, so that object must still exist then.
  AddDecimal(app, "--type", options.recorderType,
             "recorder type: the screen size, as the control's Start chooses it\n"
             "(0: 320x240, 1: 800x600, other: 320x240; with --zy 0: 640x480,\n"
             "1: 1024x768, other: 320x240)",
             -32768, 32767);
  app.add_flag("--zy", options.zy, "size the screen as Start_Zy does");
  AddDecimal(app, "--user-id", options.webUserId, "web user ID sent with each control request (default 0)",
             -32768, 32767);
}

}  // namespace tool_support
