// recorder-sim: a stand-in recorder for the remote display viewer, for demonstrations
// and tests. It needs no window: everything it does is logged to standard output, and
// it takes commands on standard input.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "log.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "recorder.h"
#include "recorder_options.h"
#include "remote_display/session/session_settings.h"
#include "secure_channel/certificate.h"
#include "tool_support/error_words.h"
#include "tool_support/exit_status.h"
#include "tool_support/parse_number.h"
#include "tool_support/version.h"

namespace {

constexpr const char* kUsage = R"(usage: recorder-sim [options]

A stand-in recorder: serves an animated test picture over the remote display protocol
to one viewer at a time (a second viewer is told another one is already viewing).

options:
  --address A          listen on this IPv4 address (default 127.0.0.1)
  --port N             listen on this port (default 976; ports below 1024 need
                       privileges, so use e.g. --port 9760 otherwise; 0 picks a free one)
  --size WxH           screen size: 320x240 (default), 640x480, 800x600 or 1024x768;
                       viewers must be started for the same size (the greeting does not
                       carry it), and the flags that match are printed at the start
  --fps N              frame updates per second (default 5)
  --greeting-version T version text T of the greeting (default 1.0.0.10)
  --timeout S          session time-out in the greeting, in seconds (default 0: none)
  --admission N        admission value of the greeting (default 0; 1 turns viewers away)
  --user NAME:PASSWORD an account that may take control (repeatable)
  --secure-zone        start with the secure-zone bit raised
  --answer CODE        answer every login and release with this status code
  --tls CERT KEY       answer a viewer's TLS handshake with this certificate and key
                       (PEM files), then decrypt what the viewer sends, record by record;
                       the recorder's own bytes still go out raw
  --refuse-tls         close a connection that starts with a TLS ClientHello
  --flood KIND         a hostile recorder: after the greeting, send one kind of message
                       back to back as fast as the viewer takes them: frames (empty
                       updates of the whole screen), secure-zone-frames (the same with the
                       secure-zone bit) or statuses (refusals, two codes in turn)
  --silent             a hung recorder: accept viewers and never send them anything
  --version            print the tool's version and exit

commands on standard input, one a line:
  status CODE          send the viewer a status message with this code now
  answer CODE          answer the next login or release with this code
  secure-zone on|off   raise or lower the secure-zone bit
  quit                 stop and exit

Every event (connections, control requests, logins, input) is printed as one line.
Exit status 0 after quit, 1 when it cannot listen, 64 for a usage error.
)";

using tool_support::ParseNumber;

// The vistorel-viewer and vistorel-cli flags that size their screen as this recorder's.
std::string ViewerFlagsFor(int32_t width, int32_t height) {
  for (bool zy : {false, true}) {
    for (int16_t type : {int16_t{0}, int16_t{1}}) {
      const remote_display::ScreenSize size = remote_display::ScreenSizeForRecorderType(type, zy);
      if (size.width == width && size.height == height)
        return std::string(zy ? "--zy " : "") + "--type " + std::to_string(type);
    }
  }
  return "(no viewer type has this size)";
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "recorder-sim: %s\n(see recorder-sim --help)\n", message.c_str());
  return tool_support::kExitUsage;
}

// A failure of the machine, not of the command line: no pointer to --help.
int FailToRun(const std::string& message) {
  std::fprintf(stderr, "recorder-sim: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  recorder_sim::RecorderOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    long long number = 0;
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (argument == "--address") {
      const char* text = value();
      uint32_t address = 0;
      if (text == nullptr || !platform::net::ParseAddress(text, &address))
        return Fail("--address needs a dotted IPv4 address");
      options.address = text;
    } else if (argument == "--port") {
      const char* text = value();
      if (text == nullptr || !ParseNumber(text, 0, 65535, &number)) return Fail("--port needs 0 to 65535");
      options.port = static_cast<uint16_t>(number);
    } else if (argument == "--size") {
      const char* text = value();
      std::string size = text != nullptr ? text : "";
      if (size == "320x240") options.width = 320, options.height = 240;
      else if (size == "640x480") options.width = 640, options.height = 480;
      else if (size == "800x600") options.width = 800, options.height = 600;
      else if (size == "1024x768") options.width = 1024, options.height = 768;
      else return Fail("--size takes 320x240, 640x480, 800x600 or 1024x768");
    } else if (argument == "--fps") {
      const char* text = value();
      if (text == nullptr || !ParseNumber(text, 1, 1000, &number)) return Fail("--fps needs 1 to 1000");
      options.framesPerSecond = static_cast<uint32_t>(number);
    } else if (argument == "--version") {
      tool_support::PrintVersion("recorder-sim");
      return 0;
    } else if (argument == "--greeting-version") {
      const char* text = value();
      if (text == nullptr) return Fail("--greeting-version needs a text");
      options.version = text;
    } else if (argument == "--timeout") {
      const char* text = value();
      if (text == nullptr || !ParseNumber(text, -32768, 32767, &number)) return Fail("--timeout needs seconds");
      options.sessionTimeout = static_cast<int16_t>(number);
    } else if (argument == "--admission") {
      const char* text = value();
      if (text == nullptr || !ParseNumber(text, 0, 0xFFFFFFFFLL, &number)) return Fail("--admission needs a number");
      options.admission = static_cast<uint32_t>(number);
    } else if (argument == "--user") {
      const char* text = value();
      std::string account = text != nullptr ? text : "";
      std::size_t colon = account.find(':');
      if (colon == std::string::npos || colon == 0) return Fail("--user needs NAME:PASSWORD");
      options.accounts[platform::Utf8ToUtf16(account.substr(0, colon))] =
          platform::Utf8ToUtf16(account.substr(colon + 1));
    } else if (argument == "--secure-zone") {
      options.secureZone = true;
    } else if (argument == "--answer") {
      const char* text = value();
      if (text == nullptr || !ParseNumber(text, 0, 0xFFFFFFFFLL, &number)) return Fail("--answer needs a status code");
      options.answer = static_cast<uint32_t>(number);
    } else if (argument == "--tls") {
      const char* certificate = value();
      const char* key = value();
      if (certificate == nullptr || key == nullptr) return Fail("--tls needs a certificate and a key file");
      std::string pem;
      for (const char* path : {certificate, key}) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return Fail(std::string("cannot read ") + path);
        std::ostringstream text;
        text << in.rdbuf();
        pem += text.str();
        pem += "\n";
      }
      sc::Certificate loaded = sc::CertFromPem(pem);
      if (!loaded || !sc::CertHasPrivateKey(loaded)) return Fail("--tls needs a PEM certificate and its private key");
      options.tlsCertificatePem = pem;
    } else if (argument == "--refuse-tls") {
      options.refuseTls = true;
    } else if (argument == "--flood") {
      const char* text = value();
      const std::string kind = text != nullptr ? text : "";
      if (kind == "frames") options.flood = recorder_sim::Flood::kFrames;
      else if (kind == "secure-zone-frames") options.flood = recorder_sim::Flood::kSecureZoneFrames;
      else if (kind == "statuses") options.flood = recorder_sim::Flood::kStatuses;
      else return Fail("--flood takes frames, secure-zone-frames or statuses");
    } else if (argument == "--silent") {
      options.silent = true;
    } else {
      return Fail("unknown option " + std::string(argument));
    }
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
      recorder.Stop();
      return 0;
    }
    bool delivered = true;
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
    if (!delivered) std::fprintf(stderr, "recorder-sim: no viewer is connected\n");
  }
  // Standard input ended (a background run): serve until the process is ended.
  platform::Event::Create(platform::ResetMode::kManual, false)->Wait(platform::kInfinite);
  return 0;
}
