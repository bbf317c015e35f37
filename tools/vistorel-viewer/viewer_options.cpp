#include "viewer_options.h"

#include "tool_support/parse_number.h"
#include "tool_support/recorder_address.h"

namespace vistorel_viewer {

const char* const kUsage = R"(usage: vistorel-viewer [--zy] [--type N] [--user-id N] [--port N] [options] ADDRESS

Shows a recorder's screen in a window: watch it, take control with a user name and
password, click and type into it, print it. ADDRESS is the recorder's IPv4 address or
host name, optionally with :PORT (the same as --port).

  --zy                size the screen as Start_Zy does (type 0: 640x480, 1: 1024x768)
  --type N            recorder type (Start: 0 320x240, 1 800x600; others 320x240)
  --user-id N         web user ID sent with each control request (default 0)
  --port N            the recorder's port (default 976; simulators use others)
  --reconnect         when the connect fails or the connection ends, try again after
                      1, 2, 4, 8, 16 and 30 s, then give up (Ctrl+R tries again)
  --version           print the tool's version and exit

The screen size must match the recorder's: the recorder does not send it, and a wrong
size shows a garbled picture without a word. 320x240: --type 0; 800x600: --type 1;
640x480: --zy --type 0; 1024x768: --zy --type 1 (recorder-sim prints the flags for its
--size when it starts).

Keys: Ctrl+P prints, Ctrl+S saves a snapshot (PNG), Ctrl+R reconnects, Ctrl+Q quits.
The window's title and status bar say when the recorder cannot be reached or the
connection ended.

Scripted runs, for machines without a screen (QT_QPA_PLATFORM=offscreen):
  --login USER        type USER and the password from VISTOREL_PASSWORD, take control
  --click X,Y         click there once in control (default: the picture's centre)
  --snapshot FILE     save the window as a PNG once the picture is up
  --print-pdf FILE    print into FILE instead of showing the print dialog
  --timeout-ms N      give up after N ms (default 20000)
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
without VISTOREL_PASSWORD, or an unknown VISTOREL_TLS_POLICY, included).
)";

using tool_support::ParseNumber;

bool ParseViewerOptions(const std::vector<std::string>& arguments, ViewerOptions* options,
                        std::string* error, bool* help) {
  *help = false;
  std::optional<uint16_t> portOption;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= arguments.size()) return false;
      *out = arguments[++i];
      return true;
    };
    std::string text;
    long long number = 0;
    if (argument == "--help" || argument == "-h") {
      *help = true;
      return true;
    } else if (argument == "--version") {
      options->showVersion = true;
      return true;
    } else if (argument == "--zy") {
      options->zy = true;
    } else if (argument == "--type") {
      if (!value(&text) || !ParseNumber(text, -32768, 32767, &number)) return *error = "--type needs a 16-bit number", false;
      options->recorderType = static_cast<int16_t>(number);
    } else if (argument == "--user-id") {
      if (!value(&text) || !ParseNumber(text, -32768, 32767, &number)) return *error = "--user-id needs a 16-bit number", false;
      options->webUserId = static_cast<int16_t>(number);
    } else if (argument == "--port") {
      if (!value(&text) || !ParseNumber(text, 1, 65535, &number)) return *error = "--port needs 1 to 65535", false;
      portOption = static_cast<uint16_t>(number);
    } else if (argument == "--reconnect") {
      options->reconnect = true;
    } else if (argument == "--snapshot") {
      if (!value(&options->snapshotPath)) return *error = "--snapshot needs a file", false;
    } else if (argument == "--print-pdf") {
      if (!value(&options->printPdfPath)) return *error = "--print-pdf needs a file", false;
    } else if (argument == "--login") {
      if (!value(&options->loginUser) || options->loginUser.empty()) return *error = "--login needs a user name", false;
    } else if (argument == "--click") {
      long long x = 0;
      long long y = 0;
      const std::size_t comma = value(&text) ? text.find(',') : std::string::npos;
      if (comma == std::string::npos || !ParseNumber(text.substr(0, comma), 0, 32767, &x) ||
          !ParseNumber(text.substr(comma + 1), 0, 32767, &y))
        return *error = "--click needs X,Y", false;
      options->click = std::pair<int, int>(static_cast<int>(x), static_cast<int>(y));
    } else if (argument == "--timeout-ms") {
      if (!value(&text) || !ParseNumber(text, 1, 600000, &number)) return *error = "--timeout-ms needs 1 to 600000", false;
      options->timeoutMs = static_cast<uint32_t>(number);
    } else if (!argument.empty() && argument[0] == '-') {
      *error = "unknown option " + argument;
      return false;
    } else if (options->address.empty()) {
      options->address = argument;
    } else {
      *error = "only one ADDRESS";
      return false;
    }
  }
  if (options->address.empty()) {
    *error = "ADDRESS is missing";
    return false;
  }
  tool_support::RecorderAddress recorder;
  if (!tool_support::ParseRecorderAddress(options->address, portOption, options->port, &recorder, error))
    return false;
  options->address = recorder.host;
  options->port = recorder.port;
  return true;
}

}  // namespace vistorel_viewer
