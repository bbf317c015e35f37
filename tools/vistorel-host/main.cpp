// vistorel-host [--zy] [--type N] [--user-id N] [--secure-bit N] [--report]
//               [--login USER] [--click X,Y] [--snapshot FILE.bmp] ADDRESS
//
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
#include <string>
#include <string_view>

#include "control_site.h"
#include "host_script.h"
#include "remote_display/control/vistorel_idl.h"
#include "remote_display/session/dialog_layout.h"
#include "remote_display/session/session_settings.h"
#include "tool_support/parse_number.h"

namespace {

struct Options {
  bool zy = false;
  long long type = 0;
  long long webUserId = 0;
  long long secureBit = 0;
  bool report = false;
  std::string address;
  vistorel_host::ScriptOptions script;
};

void PrintUsage() {
  std::fprintf(stderr,
               "usage: vistorel-host [--zy] [--type N] [--user-id N] [--secure-bit N] [--report]\n"
               "                     [--login USER] [--click X,Y] [--snapshot FILE.bmp] ADDRESS\n"
               "  The control must be registered (regsvr32 Vistorel.ocx).\n"
               "  --login USER        type USER and the password from VISTOREL_PASSWORD, take control\n"
               "  --click X,Y         then click there (dialog pixels); needs --login\n"
               "  --snapshot FILE     save the picture area as a BMP once the picture is up\n"
               "  With any of these the host runs that script and ends: status 0 when every\n"
               "  step ran, 1 when one failed (login refused, no picture in time), 2 on usage.\n");
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    auto number = [&](long long low, long long high, long long* value) {
      return i + 1 < argc && tool_support::ParseNumber(argv[++i], low, high, value);
    };
    if (argument == "--zy") options->zy = true;
    else if (argument == "--report") options->report = true;
    else if (argument == "--type") {
      if (!number(-32768, 32767, &options->type)) return false;
    } else if (argument == "--user-id") {
      if (!number(-32768, 32767, &options->webUserId)) return false;
    } else if (argument == "--secure-bit") {
      if (!number(-2147483648LL, 2147483647LL, &options->secureBit)) return false;
    } else if (argument == "--login") {
      if (i + 1 >= argc || *argv[i + 1] == '\0') return false;
      options->script.loginUser = argv[++i];
    } else if (argument == "--click") {
      if (i + 1 >= argc) return false;
      const std::string_view place = argv[++i];
      const std::size_t comma = place.find(',');
      long long x = 0, y = 0;
      if (comma == std::string_view::npos ||
          !tool_support::ParseNumber(place.substr(0, comma), 0, 32767, &x) ||
          !tool_support::ParseNumber(place.substr(comma + 1), 0, 32767, &y))
        return false;
      options->script.click = std::pair<int, int>(static_cast<int>(x), static_cast<int>(y));
    } else if (argument == "--snapshot") {
      if (i + 1 >= argc || *argv[i + 1] == '\0') return false;
      options->script.snapshotPath = argv[++i];
    } else if (argument == "--help" || argument.starts_with("--") || !options->address.empty()) {
      return false;
    } else {
      options->address = argument;
    }
  }
  if (options->script.click && options->script.loginUser.empty()) return false;
  if (options->report && options->script.scripted()) return false;
  return !options->address.empty();
}

LRESULT CALLBACK FrameProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

SIZE WindowSize(HWND window) {
  RECT rect{};
  ::GetWindowRect(window, &rect);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

int Run(const Options& options) {
  const remote_display::ScreenSize screen =
      remote_display::ScreenSizeForRecorderType(static_cast<int16_t>(options.type), options.zy);
  // The control needs at least the dialog's size for the recorder type.
  RECT client{0, 0, remote_display::DialogWidth(screen.width), remote_display::DialogHeight(screen.height)};
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  ::AdjustWindowRect(&client, style, FALSE);

  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = FrameProcedure;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = L"VistorelHostFrame";
  ::RegisterClassW(&windowClass);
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
    vistorel_host::ControlSite site(frame);
    RECT place{};
    ::GetClientRect(frame, &place);
    result = site.Embed(object, place);
    IRemoteDisplayActiveX* control = nullptr;
    if (SUCCEEDED(result))
      result = object->QueryInterface(IID_IRemoteDisplayActiveX, reinterpret_cast<void**>(&control));
    if (SUCCEEDED(result)) {
      const std::wstring address(options.address.begin(), options.address.end());
      BSTR text = ::SysAllocString(address.c_str());
      result = options.zy ? control->Start_Zy(text, static_cast<short>(options.type),
                                              static_cast<short>(options.webUserId),
                                              static_cast<LONG>(options.secureBit))
                          : control->Start(text, static_cast<short>(options.type),
                                           static_cast<short>(options.webUserId));
      ::SysFreeString(text);
      control->Release();
    }
    if (FAILED(result)) {
      std::fprintf(stderr, "vistorel-host: the control did not start (0x%08lx)\n", static_cast<unsigned long>(result));
      status = 1;
    } else if (options.report) {
      HWND controlWindow = site.ControlWindow();
      HWND dialog = controlWindow ? ::GetWindow(controlWindow, GW_CHILD) : nullptr;
      const SIZE controlSize = WindowSize(controlWindow);
      const SIZE dialogSize = dialog ? WindowSize(dialog) : SIZE{0, 0};
      std::printf("control %ldx%ld\ndialog %ldx%ld\n", controlSize.cx, controlSize.cy, dialogSize.cx, dialogSize.cy);
    } else if (options.script.scripted()) {
      vistorel_host::ScriptOptions script = options.script;
      script.pictureWidth = screen.width;
      script.pictureHeight = screen.height;
      status = vistorel_host::RunScript(site.ControlWindow(), script);
      for (char& unit : script.password) unit = 0;
    } else {
      MSG message;
      while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
    }
    site.Close();
  }
  object->Release();
  if (::IsWindow(frame)) ::DestroyWindow(frame);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    PrintUsage();
    return 2;
  }
  if (!options.script.loginUser.empty()) {
    // Never on the command line, where every process list shows it.
    const char* password = std::getenv("VISTOREL_PASSWORD");
    if (password == nullptr) {
      std::fprintf(stderr, "vistorel-host: --login needs the password in VISTOREL_PASSWORD\n");
      PrintUsage();
      return 2;
    }
    options.script.password = password;
  }
  if (FAILED(::OleInitialize(nullptr))) {
    std::fprintf(stderr, "vistorel-host: OLE did not start\n");
    return 1;
  }
  const int status = Run(options);
  for (char& unit : options.script.password) unit = 0;
  ::OleUninitialize();
  return status;
}
