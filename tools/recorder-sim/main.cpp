// recorder-sim: a stand-in recorder for the remote display viewer, for demonstrations
// and tests. It needs no window: everything it does is logged to standard output, and
// it takes commands on standard input.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "log.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "recorder.h"
#include "recorder_options.h"
#include "remote_display/session/session_settings.h"
#include "secure_channel/certificate.h"
#include "tool_support/command_line.h"
#include "tool_support/error_words.h"
#include "tool_support/parse_number.h"

namespace {

// What the help says after the options.
constexpr const char* kNotes = R"(commands on standard input, one a line:
  status CODE          send the viewer a status message with this code now
  answer CODE          answer the next login or release with this code
  secure-zone on|off   raise or lower the secure-zone bit
  quit                 stop and exit

Every event (connections, control requests, logins, input) is printed as one line.
Exit status 0 after quit, 1 when it cannot listen, 64 for a usage error.)";

using tool_support::ParseNumber;

// The vistorel-viewer and vistorel-cli flags that size their screen as this recorder's.
std::string ViewerFlagsFor(int32_t width, int32_t height) {
  // The types without --zy are tried first, so a size that occurs in both groups is given with the
  // shorter flags. A match on the last try comes out as "--zy --type 1".
  for (bool zy : {false, true}) {
    for (int16_t type : {int16_t{0}, int16_t{1}}) {
      const remote_display::ScreenSize size = remote_display::ScreenSizeForRecorderType(type, zy);
      if (size.width == width && size.height == height)
        return std::string(zy ? "--zy " : "") + "--type " + std::to_string(type);
    }
  }
  return "(no viewer type has this size)";
}

// A failure of the machine, not of the command line: no pointer to --help.
int FailToRun(const std::string& message) {
  std::fprintf(stderr, "recorder-sim: %s\n", message.c_str());
  return 1;
}

}  // namespace

// Simple values go straight from the command line into options, while size, users, tls and flood
// are collected as text and converted after parsing. Then the recorder listens and starts its
// acceptor thread, and this thread turns into the command reader. Recorder keeps references to
// options and log, so both are declared before it and outlive it.
int main(int argc, char** argv) {
  recorder_sim::RecorderOptions options;
  CLI::App app(
      "A stand-in recorder: serves an animated test picture over the remote display protocol\n"
      "to one viewer at a time (a second viewer is told another one is already viewing).",
      "recorder-sim");
  tool_support::PrepareCommandLine(app, 24);
  app.add_option("--address", options.address, "listen on this IPv4 address (default 127.0.0.1)")
      ->option_text("A")
      ->check(tool_support::Ipv4Address());
  // The range keeps the value within the 16 bits of options.port. With 0 the real number is known
  // only after Recorder::Listen, which is why the start lines print recorder.port() and not
  // options.port.
  tool_support::AddDecimal(app, "--port", options.port,
      "listen on this port (default 976; ports below 1024 need\n"
      "privileges, so use e.g. --port 9760 otherwise; 0 picks a free one)", 0, 65535);
  std::string size = "320x240";
  app.add_option("--size", size,
                 "screen size: 320x240 (default), 640x480, 800x600 or 1024x768;\n"
                 "viewers must be started for the same size (the greeting does not\n"
                 "carry it), and the flags that match are printed at the start")
      ->option_text("WxH")
      ->check(CLI::IsMember({"320x240", "640x480", "800x600", "1024x768"}));
  tool_support::AddDecimal(app, "--fps", options.framesPerSecond, "frame updates per second (default 5)", 1, 1000);
  app.add_option("--greeting-version", options.version, "version text T of the greeting (default 1.0.0.10)")
      ->option_text("T");
  tool_support::AddDecimal(app, "--timeout", options.sessionTimeout,
      "session time-out in the greeting, in seconds (default 0: none)", -32768, 32767, "S");
  // The bounds are long long because 0xFFFFFFFF, 4294967295, does not fit a signed 32-bit int; the
  // same holds for --answer.
  tool_support::AddDecimal(app, "--admission", options.admission,
      "admission value of the greeting (default 0; 1 turns viewers away)", 0LL, 0xFFFFFFFFLL);
  std::vector<std::string> users;
  // allow_extra_args(false) makes each --user take one value, where a vector option would
  // otherwise go on taking the arguments after it; TakeAll keeps the values of repeated options.
  app.add_option("--user", users, "an account that may take control (repeatable)")
      ->option_text("NAME:PASSWORD")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::Validator(
          [](const std::string& account) {
            // Never echoed: the text holds a password.
            const std::size_t colon = account.find(':');
            // Only the first colon counts: "ann:a:b" is user "ann" with password "a:b", and "ann:"
            // is accepted with an empty password. Text without a colon or with an empty name is
            // refused. An empty result means valid to CLI11.
            return colon == std::string::npos || colon == 0 ? std::string("give NAME:PASSWORD") : std::string();
          },
          "", "account"));
  app.add_flag("--secure-zone", options.secureZone, "start with the secure-zone bit raised");
  tool_support::AddDecimal(app, "--answer", options.answer,
      "answer every login and release with this status code", 0LL, 0xFFFFFFFFLL, "CODE");
  std::vector<std::string> tls;
  app.add_option("--tls", tls,
                 "answer a viewer's TLS handshake with this certificate and key\n"
                 "(PEM files), then decrypt what the viewer sends, record by record;\n"
                 "the recorder's own bytes still go out raw")
      ->option_text("CERT KEY")
      ->expected(2)
      ->check(CLI::ExistingFile);
  app.add_flag("--refuse-tls", options.refuseTls, "close a connection that starts with a TLS ClientHello");
  std::string flood;
  app.add_option("--flood", flood,
                 "a hostile recorder: after the greeting, send one kind of message\n"
                 "back to back as fast as the viewer takes them: frames (empty\n"
                 "updates of the whole screen), secure-zone-frames (the same with the\n"
                 "secure-zone bit) or statuses (refusals, two codes in turn)")
      ->option_text("KIND")
      ->check(CLI::IsMember({"frames", "secure-zone-frames", "statuses"}));
  app.add_flag("--silent", options.silent, "a hung recorder: accept viewers and never send them anything");
  app.footer(kNotes);
  // A value here is the exit status to end with. Past this line the checks attached to the options
  // have held, and the splitting of size and accounts below relies on that.
  if (const std::optional<int> status = tool_support::ParseCommandLine(app, argc, argv)) return *status;

  if (flood == "frames") options.flood = recorder_sim::Flood::kFrames;
  if (flood == "secure-zone-frames") options.flood = recorder_sim::Flood::kSecureZoneFrames;
  if (flood == "statuses") options.flood = recorder_sim::Flood::kStatuses;
  // IsMember lets through only the four listed sizes, so the x is there and both stoi calls get
  // digits: for "640x480" cross is 3 and the parts are "640" and "480".
  const std::size_t cross = size.find('x');
  options.width = std::stoi(size.substr(0, cross));
  options.height = std::stoi(size.substr(cross + 1));
  for (const std::string& account : users) {
    const std::size_t colon = account.find(':');
    // Assignment through operator[] means that the last --user wins when a name is given twice.
    options.accounts[platform::Utf8ToUtf16(account.substr(0, colon))] = platform::Utf8ToUtf16(account.substr(colon + 1));
  }
  if (!tls.empty()) {
    std::string pem;
    for (const std::string& path : tls) {
      std::ifstream in(path, std::ios::binary);
      if (!in) return tool_support::UsageError(app, "cannot read " + path);
      std::ostringstream text;
      text << in.rdbuf();
      pem += text.str();
      // Keeps the END line of the first file and the BEGIN line of the second apart when the first
      // has no newline at its end.
      pem += "\n";
    }
    // Loaded here only to report an unusable pair before listening. The recorder gets the text and
    // parses it anew for each handshake.
    sc::Certificate loaded = sc::CertFromPem(pem);
    if (!loaded || !sc::CertHasPrivateKey(loaded))
      return tool_support::UsageError(app, "--tls needs a PEM certificate and its private key");
    options.tlsCertificatePem = pem;
  }

  platform::net::StartSockets();
  recorder_sim::Log log;
  recorder_sim::Recorder recorder(options, log);
  if (int error = recorder.Listen(); error != 0)
    return FailToRun(tool_support::ListenFailure(options.address, options.port, error));
  if (!recorder.Start()) return FailToRun("cannot start the acceptor thread");
  log.Line("listening on " + options.address + ":" + std::to_string(recorder.port()) + ", " +
           std::to_string(options.width) + "x" + std::to_string(options.height) + ", " +
           std::to_string(options.framesPerSecond) + " fps");
  // The greeting does not carry the screen size, so a viewer started for another size
  // shows a garbled picture without a word: say which flags match.
  log.Line("viewer flags for " + std::to_string(options.width) + "x" + std::to_string(options.height) + ": " +
           ViewerFlagsFor(options.width, options.height) + " --port " + std::to_string(recorder.port()));

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command, argument;
    words >> command >> argument;
    long long number = 0;
    if (command.empty()) continue;
    if (command == "quit") {
      // Returns once the acceptor thread has ended and the viewers are released; the destructor's
      // own Stop then finds nothing left to do.
      recorder.Stop();
      return 0;
    }
    bool delivered = true;
    // The number is checked as part of the condition, so a known command with a bad argument falls
    // through to the last branch and is reported as unknown. The upper bound makes the cast to
    // uint32_t lossless.
    if (command == "status" && ParseNumber(argument, 0, 0xFFFFFFFFLL, &number)) {
      delivered = recorder.SendStatus(static_cast<uint32_t>(number));
    } else if (command == "answer" && ParseNumber(argument, 0, 0xFFFFFFFFLL, &number)) {
      delivered = recorder.SetNextAnswer(static_cast<uint32_t>(number));
      if (delivered) log.Line("next answer: " + argument);
    } else if (command == "secure-zone" && (argument == "on" || argument == "off")) {
      delivered = recorder.SetSecureZone(argument == "on");
      if (delivered) log.Line("secure zone " + argument);
    } else {
      std::fprintf(stderr, "recorder-sim: unknown command: %s\n", line.c_str());
      continue;
    }
    // The recorder returns false when no viewer is admitted or the admitted one has finished; an
    // answer or secure-zone setting is then not kept for the next viewer.
    if (!delivered) std::fprintf(stderr, "recorder-sim: no viewer is connected\n");
  }
  // Standard input ended (a background run): serve until the process is ended.
  platform::Event::Create(platform::ResetMode::kManual, false)->Wait(platform::kInfinite);
  return 0;
}
