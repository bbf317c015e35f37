/*
 * Turns the viewer's command line into a ViewerOptions, or into an exit status when the program
 * should stop there. Options are declared first, each bound to the variable it fills; then one
 * parse runs, and only after it are the values that depend on whether an option was given worked
 * out. The recorder's address comes last, since it may carry a port that has to be reconciled with
 * --port.
 */
#include "viewer_options.h"

#include "tool_support/command_line.h"
#include "tool_support/recorder_address.h"

namespace vistorel_viewer {

namespace {

constexpr const char* kNotes = R"(The screen size must match the recorder's: the recorder does not send it, and a wrong
size shows a garbled picture without a word. 320x240: --type 0; 800x600: --type 1;
640x480: --zy --type 0; 1024x768: --zy --type 1 (recorder-sim prints the flags for its
--size when it starts).

Keys: Ctrl+P prints, Ctrl+S saves a snapshot (PNG), Ctrl+R reconnects, Ctrl+Q quits.
The window's title and status bar say when the recorder cannot be reached or the
connection ended.

With --snapshot or --print-pdf the viewer runs the script and quits. A step that fails
ends the run at once with one line on standard error.

Every session tries TLS first. VISTOREL_TLS_POLICY says what happens when TLS does not
secure the link: fallback (the default) reconnects in plain; pin keeps a recorder whose
certificate fails verification in TLS and remembers that certificate for its address,
refusing a different one later; require never goes plain. Over a plain link the viewer
asks once per session before it sends a password (a scripted run logs it and goes on).

exit status: 0 when the window was closed or the script ran; 1 when a scripted step
failed or there is no display; 2 when the recorder cannot be reached; 3 when it turned
the viewer away (another version, or another viewer is connected); 4 when the link
cannot be secured as VISTOREL_TLS_POLICY demands; 64 for a usage error (a --login
without VISTOREL_PASSWORD, or an unknown VISTOREL_TLS_POLICY, included).)";

}  // namespace

// An empty result means go on; any other value is the exit status main returns at once. Fields are
// filled during parsing, so the options may be half set when a status comes back. The arguments
// come without the program's name, which is given to the parser here.
std::optional<int> ParseViewerOptions(const std::vector<std::string>& arguments, ViewerOptions* options) {
  CLI::App app(
      "Shows a recorder's screen in a window: watch it, take control with a user name and\n"
      "password, click and type into it, print it. ADDRESS is the recorder's IPv4 address or\n"
      "host name, optionally with :PORT (the same as --port).",
      "vistorel-viewer");
  tool_support::PrepareCommandLine(app, 22);
  tool_support::AddStartOptions(app, options->start);
  uint16_t port = 0;
  CLI::Option* portOption =
      tool_support::AddDecimal(app, "--port", port,
          "the recorder's port (default 976; simulators use others)", 1, 65535);
  app.add_flag("--reconnect", options->reconnect,
               "when the connect fails or the connection ends, try again after\n"
               "1, 2, 4, 8, 16 and 30 s, then give up (Ctrl+R tries again)");
  app.add_option("ADDRESS", options->address, "the recorder: HOST or HOST:PORT")->type_name("")->required();
  const char* const scripted = "Scripted runs, for machines without a screen (QT_QPA_PLATFORM=offscreen)";
  app.add_option("--login", options->loginUser, "type USER and the password from VISTOREL_PASSWORD, take control")
      ->option_text("USER")
      ->check(tool_support::NonEmpty())
      ->group(scripted);
  std::pair<int, int> click;
  CLI::Option* clickOption =
      app.add_option("--click", click, "click there once in control (default: the picture's centre)")
          ->option_text("X,Y")
          ->delimiter(',')
          ->transform(tool_support::Decimal())
          ->check(CLI::Range(0, 32767))
          ->group(scripted);
  app.add_option("--snapshot", options->snapshotPath, "save the window as a PNG once the picture is up")
      ->option_text("FILE")
      ->check(tool_support::NonEmpty())
      ->group(scripted);
  app.add_option("--print-pdf", options->printPdfPath, "print into FILE instead of showing the print dialog")
      ->option_text("FILE")
      ->check(tool_support::NonEmpty())
      ->group(scripted);
  // The limit covers the whole script, not each step: the script's clock starts once and is not
  // restarted between steps.
  tool_support::AddDecimal(app, "--timeout-ms", options->timeoutMs, "give up after N ms (default 20000)", 1, 600000)
      ->group(scripted);
  app.footer(kNotes);
  if (const std::optional<int> status = tool_support::ParseCommandLine(app, arguments)) return status;
  // Left unset without --click, so that the script falls back to half the width and height, which
  // is 320,240 on a 640x480 screen.
  if (clickOption->count() > 0) options->click = click;
  tool_support::RecorderAddress recorder;
  std::string error;
  // The count tells a port that was given from the variable's initial 0, which lies outside the
  // accepted range and must not be taken for a port.
  const std::optional<uint16_t> givenPort = portOption->count() > 0 ? std::optional<uint16_t>(port) : std::nullopt;
  if (!tool_support::ParseRecorderAddress(options->address, givenPort, options->port, &recorder, &error))
    return tool_support::UsageError(app, error);
  // From here on the address field holds the parsed host and the port field the port that was
  // settled on, replacing the text as typed. Messages about the session's end use this host.
  options->address = recorder.host;
  options->port = recorder.port;
  return std::nullopt;
}

}  // namespace vistorel_viewer
