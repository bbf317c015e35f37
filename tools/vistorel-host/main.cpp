// A Windows container for the remote display control: creates it by its program
// identifier, sites it in a frame window sized for the recorder type, activates it in
// place and calls Start (or Start_Zy with --zy). The window stays until it is closed.
// --report prints the control's and the dialog's window sizes and ends at once.
// --login, --click and --snapshot run a short script in the dialog instead, as a user
// would (see host_script.h), and end with its outcome.

#include <windows.h>
#include <ole2.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "control_site.h"
#include "host_script.h"
#include "remote_display/control/vistorel_idl.h"
#include "remote_display/session/dialog_layout.h"
#include "remote_display/session/session_settings.h"
#include "tool_support/command_line.h"
#include "tool_support/start_options.h"

namespace {

// Filled by ParseOptions and then read by Run. An empty loginUser, an unset click and an empty
// snapshotPath in script mean that no script was asked for.
struct Options {
  tool_support::StartOptions start;
  long long secureBit = 0;
  bool report = false;
  std::string address;
  vistorel_host::ScriptOptions script;
};

// Nothing when the host goes on; the exit status otherwise (0 after --help or --version,
// kExitUsage after a usage error, said on standard error).
std::optional<int> ParseOptions(int argc, char** argv, Options* options) {
  CLI::App app(
      "Creates the remote display control by its program identifier, sites it in a frame window\n"
      "sized for the recorder type and calls Start (Start_Zy with --zy). The control must be\n"
      "registered (regsvr32 Vistorel.ocx).",
      "vistorel-host");
  tool_support::PrepareCommandLine(app, 22);
  tool_support::AddStartOptions(app, options->start);
  // The value is parsed into a long long, but the bounds are those of a signed 32-bit integer, so
  // the cast to LONG in Run cannot change it.
  tool_support::AddDecimal(app, "--secure-bit", options->secureBit,
      "the secure bit Start_Zy passes on (default 0)", -2147483648LL, 2147483647LL);
  app.add_flag("--report", options->report, "print the control's and the dialog's window sizes and end");
  app.add_option("ADDRESS", options->address, "the recorder, as the control's Start takes it")
      ->type_name("")
      ->required();
  const char* const script = "A script in the dialog, as a user would run it";
  // An empty user name stands for no login in ScriptOptions, hence the check on the text given
  // here.
  CLI::Option* login =
      app.add_option("--login", options->script.loginUser,
                     "type USER and the password from VISTOREL_PASSWORD, take control")
          ->option_text("USER")
          ->check(tool_support::NonEmpty())
          ->group(script);
  std::pair<int, int> click;
  // The comma splits the argument into the pair, so 120,80 gives x 120 and y 80, and the range
  // applies to each number. Because the option needs --login, a click never reaches the script
  // without a user name.
  CLI::Option* clickOption = app.add_option("--click", click, "then click there (dialog pixels)")
                                 ->option_text("X,Y")
                                 ->delimiter(',')
                                 ->transform(tool_support::Decimal())
                                 ->check(CLI::Range(0, 32767))
                                 ->needs(login)
                                 ->group(script);
  app.add_option("--snapshot", options->script.snapshotPath, "save the picture area as a BMP once the picture is up")
      ->option_text("FILE")
      ->check(tool_support::NonEmpty())
      ->group(script);
  app.footer(
      "With --login or --snapshot the host runs that script and ends. Exit status 0 when\n"
      "every step ran (or the window was closed), 1 when one failed (login refused, no picture\n"
      "in time) or the control cannot be created, 64 for a usage error (a --login without\n"
      "VISTOREL_PASSWORD included).");
  if (const std::optional<int> status = tool_support::ParseCommandLine(app, argc, argv)) return status;
  // The pair is copied only when the option was given; otherwise its initial 0,0 would pass for a
  // real click and make scripted() true.
  if (clickOption->count() > 0) options->script.click = click;
  // This can be judged only after parsing, once the script fields are filled. The two modes
  // exclude each other because Run takes a single branch after Start.
  if (options->report && options->script.scripted()) return tool_support::UsageError(app, "--report runs no script");
  if (!options->script.loginUser.empty()) {
    // Never on the command line, where every process list shows it.
    const char* password = std::getenv("VISTOREL_PASSWORD");
    if (password == nullptr) return tool_support::UsageError(app, "--login needs the password in VISTOREL_PASSWORD");
    options->script.password = password;
  }
  return std::nullopt;
}

LRESULT CALLBACK FrameProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Posting the quit message is what ends the message loop in Run when the user closes the frame.
  if (message == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// Outer size in screen pixels: edges at 100 and 900 give a width of 800. The rectangle starts
// zeroed, so a window that cannot be measured comes out as 0x0.
SIZE WindowSize(HWND window) {
  RECT rect{};
  ::GetWindowRect(window, &rect);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

// Builds the frame, creates the control, embeds and starts it, then takes one of three ways:
// report, script or message loop. Teardown runs in reverse order whichever way was taken. Returns
// the process's exit status and needs OLE initialized on this thread.
int Run(const Options& options) {
  const remote_display::ScreenSize screen =
      remote_display::ScreenSizeForRecorderType(options.start.recorderType, options.start.zy);
  // The control needs at least the dialog's size for the recorder type.
  RECT client{0, 0, remote_display::DialogWidth(screen.width), remote_display::DialogHeight(screen.height)};
  // WS_CLIPCHILDREN keeps the frame's background painting off the area its child windows cover.
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  ::AdjustWindowRect(&client, style, FALSE);

  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = FrameProcedure;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  // A system colour used as a class brush must be given as its index plus one.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = L"VistorelHostFrame";
  ::RegisterClassW(&windowClass);
  // AdjustWindowRect moved left and top below zero to make room for border and caption, so the
  // outer size is the difference of the edges, not right and bottom alone.
  HWND frame = ::CreateWindowExW(0, windowClass.lpszClassName, L"vistorel-host", style, CW_USEDEFAULT,
                                 CW_USEDEFAULT, client.right - client.left, client.bottom - client.top, nullptr,
                                 nullptr, windowClass.hInstance, nullptr);
  if (frame == nullptr) {
    std::fprintf(stderr, "vistorel-host: no frame window (error %lu)\n", ::GetLastError());
    return 1;
  }
  ::ShowWindow(frame, options.report ? SW_HIDE : SW_SHOWNORMAL);

  CLSID classId{};
  IOleObject* object = nullptr;
  HRESULT result = ::CLSIDFromProgID(L"Vistorel.RemoteDisplayActiveX", &classId);
  // Creation is tried only if the identifier was found in the registry, so one check below covers
  // both failures. The control loads into this process, and the reference obtained here is held
  // until the Release near the end.
  if (SUCCEEDED(result))
    result = ::CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                reinterpret_cast<void**>(&object));
  if (FAILED(result)) {
    std::fprintf(stderr, "vistorel-host: the control cannot be created (0x%08lx); is it registered?\n",
                 static_cast<unsigned long>(result));
    ::DestroyWindow(frame);
    return 1;
  }

  int status = 0;
  {
    // The inner block ends the site's life before the control's reference is released and the
    // frame is destroyed.
    vistorel_host::ControlSite site(frame);
    RECT place{};
    ::GetClientRect(frame, &place);
    result = site.Embed(object, place);
    IRemoteDisplayActiveX* control = nullptr;
    // Each step runs only if the one before succeeded, and result keeps the first failure for the
    // single message below. The queried interface is a second reference, given back right after
    // Start.
    if (SUCCEEDED(result))
      result = object->QueryInterface(IID_IRemoteDisplayActiveX, reinterpret_cast<void**>(&control));
    if (SUCCEEDED(result)) {
      const std::wstring address(options.address.begin(), options.address.end());
      // The caller owns a string passed in to a COM method, so it is freed here after either call.
      BSTR text = ::SysAllocString(address.c_str());
      result = options.start.zy ? control->Start_Zy(text, options.start.recorderType, options.start.webUserId,
                                                    static_cast<LONG>(options.secureBit))
                                  : control->Start(text, options.start.recorderType, options.start.webUserId);
      ::SysFreeString(text);
      control->Release();
    }
    if (FAILED(result)) {
      std::fprintf(stderr, "vistorel-host: the control did not start (0x%08lx)\n", static_cast<unsigned long>(result));
      status = 1;
    } else if (options.report) {
      HWND controlWindow = site.ControlWindow();
      // The dialog is taken as the topmost child of the control's window. Without a control window
      // or a child, its size is printed as 0x0.
      HWND dialog = controlWindow ? ::GetWindow(controlWindow, GW_CHILD) : nullptr;
      const SIZE controlSize = WindowSize(controlWindow);
      const SIZE dialogSize = dialog ? WindowSize(dialog) : SIZE{0, 0};
      std::printf("control %ldx%ld\ndialog %ldx%ld\n", controlSize.cx, controlSize.cy, dialogSize.cx, dialogSize.cy);
    } else if (options.script.scripted()) {
      // The options are const here, so a copy takes the picture size, which is known only from the
      // recorder type. Its password is overwritten separately from the one main holds.
      vistorel_host::ScriptOptions script = options.script;
      script.pictureWidth = screen.width;
      script.pictureHeight = screen.height;
      status = vistorel_host::RunScript(site.ControlWindow(), script);
      for (char& unit : script.password) unit = 0;
    } else {
      MSG message;
      // GetMessageW returns 0 for the quit message and -1 on an error, so comparing with zero ends
      // the loop in both cases.
      while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
    }
    site.Close();
  }
  object->Release();
  // Closing the window by hand has already destroyed the frame; after a report, a script or a
  // failed start it still exists.
  if (::IsWindow(frame)) ::DestroyWindow(frame);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const std::optional<int> status = ParseOptions(argc, argv, &options)) return *status;
  // In-place activation needs OLE, not just COM, on this thread. Parsing comes first, so --help
  // and usage errors end before it, and Run gives back its references before OleUninitialize.
  if (FAILED(::OleInitialize(nullptr))) {
    std::fprintf(stderr, "vistorel-host: OLE did not start\n");
    return 1;
  }
  const int status = Run(options);
  for (char& unit : options.script.password) unit = 0;
  ::OleUninitialize();
  return status;
}
