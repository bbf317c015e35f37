// vistorel-cli: the remote display session in a terminal, for scripts and monitoring.
// It drives the same session core as the desktop viewer and prints what the viewer's
// dialog would show, one line per change.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "command.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "png_writer.h"
#include "remote_display/secure_start/vistorel_secure_channel.h"
#include "remote_display/session/dialog_loop.h"
#include "remote_display/session/remote_display_session.h"
#include "remote_display/session/screen_image.h"
#include "secure_channel/settings.h"
#include "terminal_view.h"
#include "tool_support/command_line.h"
#include "tool_support/start_options.h"
#include "tool_support/recorder_address.h"

namespace {

using namespace vistorel_cli;

// What the help says after the options.
constexpr const char* kNotes = R"(printed on standard output, one line each, as they happen:
  status: TEXT                 the status line changed (the exact text)
  transport: tls|plain         once the greeting has arrived: whether the link is encrypted
  button: TEXT enabled|disabled  the control button
  boxes: enabled|disabled      the user name and password boxes
  frame: L T R B               a frame update was drawn (right and bottom exclusive)
  message: TEXT                a message box
  closed                       the host window is asked to close (session time-out)

commands on standard input, one a line:
  control USER PASSWORD  type both into the boxes and press the control button
  control                press the control button with the boxes as they are
  click X Y              left button press and release at X, Y
  dblclick X Y           a double click at X, Y
  key VK                 press and release the key with virtual-key code VK
  snapshot FILE.png      write the screen image, 1:1, as a PNG file
  quit                   end the session and exit

Every session tries TLS first. VISTOREL_TLS_POLICY says what happens when TLS does not
secure the link: fallback (the default) reconnects in plain; pin keeps a recorder whose
certificate fails verification in TLS and remembers that certificate for its address,
refusing a different one later; require never goes plain. Before a password goes out
over a plain link, a warning is printed on standard error.

exit status: 0 after quit, the end of input, a time-out close or a snapshot; 1 when the session ended
otherwise (the recorder closed the connection, or sent no greeting within 30 s); 2 when it
cannot connect; 3 when the recorder turned the viewer away (another version, or another
viewer is connected); 4 when the link cannot be secured as VISTOREL_TLS_POLICY demands;
64 for a usage error.)";

// How long --snapshot waits for the recorder's first frame update.
constexpr uint32_t kSnapshotWaitMs = 30000;

// Lines from standard input reach the dialog loop through this, so that the reading
// thread, which may still be blocked in a read when the tool ends, never touches a loop
// that is gone.
struct Inbox {
  // Held across both the null check and the Post, so once Close returns no Deliver or End can
  // still be using the loop.
  std::mutex lock;
  remote_display::DialogLoop* loop = nullptr;
  std::function<void(const std::string&)> handler;
  std::function<void()> endOfInput;

  void Deliver(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock);
    if (loop == nullptr) return;
    // The posted call carries its own copy of the handler and the line, so it does not depend on
    // the inbox or on the reader's string, which the next read overwrites.
    auto target = handler;
    loop->Post([target, line] { target(line); });
  }
  void End() {
    std::lock_guard<std::mutex> guard(lock);
    // Without an endOfInput function, as with --stay, the end of input is ignored and the session
    // goes on.
    if (loop == nullptr || !endOfInput) return;
    loop->Post(endOfInput);
  }
  void Close() {
    std::lock_guard<std::mutex> guard(lock);
    loop = nullptr;
  }
};

// Called from the posted function, so commands act on the session and the view from the dialog
// loop and not from the thread that reads standard input.
void HandleCommand(const std::string& line, remote_display::RemoteDisplaySession& session,
                   TerminalView& view) {
  Command command = ParseCommand(line);
  const int32_t x = command.x, y = command.y;
  switch (command.kind) {
    case Command::Kind::kNone:
      break;
    case Command::Kind::kQuit:
      view.Finish(kExitOk);
      break;
    case Command::Kind::kControl:
      // Without a user name the boxes keep what they hold. When typing is refused the message is
      // printed, and the button is pressed below all the same.
      if (!command.user.empty() &&
          !view.TypeCredentials(platform::Utf8ToUtf16(command.user), platform::Utf8ToUtf16(command.password)))
        std::fputs("vistorel-cli: the boxes are disabled; nothing typed\n", stderr);
      for (char& c : command.password) c = 0;
      // Comes before the button press so that the warning is out before the password can be. It
      // informs and does not hold the press back.
      if (view.PasswordWouldGoPlain())
        std::fprintf(stderr, "vistorel-cli: %s\n", remote_display::PlainPasswordWarning(view.host()).c_str());
      session.OnControlButton();
      break;
    case Command::Kind::kClick:
      session.OnLeftButtonDown(x, y);
      session.OnLeftButtonUp(x, y);
      break;
    case Command::Kind::kDoubleClick:
      // As the platform reports a double click: press, release, double click, release.
      session.OnLeftButtonDown(x, y);
      session.OnLeftButtonUp(x, y);
      session.OnLeftButtonDoubleClick(x, y);
      session.OnLeftButtonUp(x, y);
      break;
    case Command::Kind::kKey:
      session.OnKeyDown(command.key);
      session.OnKeyUp(command.key);
      break;
    case Command::Kind::kSnapshot: {
      // The shared pointer keeps this image alive while the file is written. A missing picture or
      // a failed write is reported and the session carries on.
      std::shared_ptr<const remote_display::ScreenImage> image = session.CurrentImage();
      std::string error;
      if (!image) {
        std::fputs("vistorel-cli: no picture yet\n", stderr);
      } else if (!WritePng(command.file, image->width(), image->height(), image->Snapshot(), &error)) {
        std::fprintf(stderr, "vistorel-cli: cannot write %s: %s\n", command.file.c_str(), error.c_str());
      }
      break;
    }
    case Command::Kind::kBad:
      std::fprintf(stderr, "vistorel-cli: %s\n", command.error.c_str());
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  tool_support::StartOptions start;
  uint16_t port = 0;
  bool stay = false;
  std::string address, snapshot;
  CLI::App app(
      "Connects to the recorder at ADDRESS (a dotted IPv4 address or a host name, optionally\n"
      "with :PORT) and shows its remote display session as text.",
      "vistorel-cli");
  tool_support::PrepareCommandLine(app, 21);
  // Kept so that count() can later tell a --port on the command line from the initial 0.
  CLI::Option* portOption =
      tool_support::AddDecimal(app, "--port", port,
          "the recorder's port (default 976; the same as ADDRESS:PORT)", 1, 65535);
  tool_support::AddStartOptions(app, start);
  app.add_option("--snapshot", snapshot,
                 "connect, wait for the first frame update (at most 30 s), write\n"
                 "the screen image as a PNG file and exit (not in the Windows\n"
                 "build, which has no PNG library)")
      ->option_text("FILE")
      ->check(tool_support::NonEmpty());
  app.add_flag("--stay", stay,
               "keep the session when standard input ends (without it, the end of\n"
               "input ends the session as quit does, so that a pipeline terminates)");
  app.add_option("ADDRESS", address, "the recorder: HOST or HOST:PORT")->type_name("")->required();
  app.footer(kNotes);
  if (const std::optional<int> status = tool_support::ParseCommandLine(app, argc, argv)) return *status;
  // A variable that is set but empty passes here like one that is unset. A misspelt policy stops
  // the tool before it connects, rather than leaving the user with a different policy than
  // intended.
  if (const char* policy = std::getenv("VISTOREL_TLS_POLICY");
      policy != nullptr && *policy != '\0' && !sc::ParseTlsPolicy(policy))
    return tool_support::UsageError(app, "VISTOREL_TLS_POLICY must be fallback, pin or require");
  // Checked before connecting, since otherwise the user would wait for a frame that this build
  // could not write.
  if (!snapshot.empty() && !CanWritePng())
    return tool_support::UsageError(app, "--snapshot: this build writes no PNG files (it has no libpng)");
  tool_support::RecorderAddress recorder;
  std::string addressError;
  // Passes a port only when --port was given, so ParseRecorderAddress can tell "not given" from a
  // number and does not see the placeholder 0.
  const std::optional<uint16_t> givenPort = portOption->count() > 0 ? std::optional<uint16_t>(port) : std::nullopt;
  if (!tool_support::ParseRecorderAddress(address, givenPort, remote_display::RemoteDisplayPort, &recorder,
                                          &addressError))
    return tool_support::UsageError(app, addressError);

  if (int error = platform::net::StartSockets(); error != 0) {
    std::fprintf(stderr, "vistorel-cli: cannot start the sockets library (%d)\n", error);
    return kExitCannotConnect;
  }

  // Declaration order matters: locals are destroyed in reverse, so the session goes before the
  // view it reports to, and the view before the loop.
  remote_display::DialogLoop loop;
  TerminalView view(loop, snapshot);
  view.SetRecorder(recorder.host, recorder.port);
  remote_display::RemoteDisplaySession session(view);
  // The view and the session need each other. The session takes the view in its constructor, so
  // the view gets its pointer afterwards, before anything is started.
  view.Attach(&session);

  remote_display::SessionSettings settings;
  settings.address = platform::Utf8ToUtf16(recorder.host);
  // The size comes from the recorder type in the start options and not from the connection, so it
  // is fixed before the session starts.
  remote_display::ScreenSize size =
      remote_display::ScreenSizeForRecorderType(start.recorderType, start.zy);
  settings.width = size.width;
  settings.height = size.height;
  settings.webUserId = start.webUserId;
  settings.port = recorder.port;
  // Every session tries TLS first; VISTOREL_TLS_POLICY says whether it may go on in plain.
  settings.secureChannelFactory = remote_display::VistorelSecureChannelFactory();
  // Hands the settings over by move, so they must be complete by now and not be read afterwards.
  session.Configure(std::move(settings));

  // Printed before the start so that the opening state precedes the lines for changes the session
  // causes.
  view.PrintInitialState();
  // A return from here needs no inbox clean-up, as the reading thread does not exist yet.
  if (!session.StartSession()) {
    std::fputs("vistorel-cli: cannot start the session\n", stderr);
    return kExitCannotConnect;
  }

  // Shared with the detached thread, which may outlast main's locals; its own reference keeps the
  // lock and the loop pointer valid for a late line.
  auto inbox = std::make_shared<Inbox>();
  // With --snapshot standard input is not read at all, so its end cannot finish the tool before
  // the frame arrives.
  if (snapshot.empty()) {
    // The inbox is filled in before the thread starts, which is why these writes need no lock.
    inbox->loop = &loop;
    // Captures main's locals by reference, which is why the inbox has to be closed before main
    // returns.
    inbox->handler = [&](const std::string& line) { HandleCommand(line, session, view); };
    // A pipeline feeding commands must end when its input does; --stay keeps the
    // session for whoever closes standard input early on purpose.
    if (!stay) inbox->endOfInput = [&view] { view.Finish(kExitOk); };
    // The reader may stay blocked in a read after the session ended; it is detached and
    // only ever reaches the loop through the inbox.
    std::thread([inbox] {
      std::string line;
      while (std::getline(std::cin, line)) inbox->Deliver(line);
      inbox->End();
    }).detach();
  }

  // The 60000 is no limit on the session: the loop runs again until the view has an exit status.
  // Snapshot mode gets a single run of kSnapshotWaitMs, and a false result means that time passed
  // without a status.
  if (snapshot.empty()) {
    while (!view.exitStatus()) loop.Run([&] { return view.exitStatus().has_value(); }, 60000);
  } else if (!loop.Run([&] { return view.exitStatus().has_value(); }, kSnapshotWaitMs)) {
    std::fprintf(stderr, "vistorel-cli: no frame update within %u s\n", kSnapshotWaitMs / 1000);
    // Sets the status for a wait that timed out; the return at the end dereferences exitStatus()
    // without checking it.
    view.Finish(kExitConnectionEnded);
  }
  // Done while the loop still exists: a line read from now on finds a null pointer and is dropped.
  // The thread itself is not joined, because it may be blocked in getline for as long as standard
  // input stays open.
  inbox->Close();
  session.StopSession();
  return *view.exitStatus();
}
