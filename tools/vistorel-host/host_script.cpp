/*
 * Operates the control's dialog from outside as a user would and returns 0 only if each step
 * worked. RunScript builds a list of steps from the options, then pumps window messages; after
 * each message it asks the current step whether its condition holds, runs its action if so and
 * moves on. The order matters, because later steps rely on the picture buffer and the time stamp
 * that earlier ones fill. A non-empty answer from an action, a closed window or the common
 * deadline ends the run. The helpers read the dialog's pixels, judge them and store them as a BMP.
 */
#include "host_script.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string_view>
#include <vector>

#include "remote_display/session/dialog_layout.h"
#include "remote_display/session/status_texts.h"

namespace vistorel_host {

namespace {

using remote_display::ControlId;

// Wine starts slowly and the recorder's first frame follows the greeting: generous.
constexpr ULONGLONG kScriptTimeoutMs = 60000;
// After the picture is up, a few frame updates so that the snapshot shows the moving box.
constexpr ULONGLONG kSettleMs = 1500;
constexpr UINT_PTR kPollTimer = 1;

// Copying unit by unit is enough because wchar_t is 16 bits wide on Windows, so surrogate pairs
// stay intact.
std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

HWND Child(HWND dialog, ControlId id) { return ::GetDlgItem(dialog, static_cast<int>(id)); }

// At most 255 units come back, as the buffer also holds the terminator; longer text is cut.
std::wstring WindowText(HWND window) {
  wchar_t text[256] = {};
  ::GetWindowTextW(window, text, 256);
  return text;
}

// Units outside ASCII become '?', so a character stored as a surrogate pair gives two of them. Use
// the result for messages, not for comparing texts.
std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t unit : text) narrow.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  return narrow;
}

// The picture area as 24-bit rows, bottom-up as a BMP stores them, read back from the
// dialog's window DC.
bool ReadPicture(HWND dialog, int width, int height, std::vector<uint8_t>* rows) {
  HDC windowDc = ::GetDC(dialog);
  if (windowDc == nullptr) return false;
  HDC memoryDc = ::CreateCompatibleDC(windowDc);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  // A positive height makes the bitmap bottom-up, the row order that WriteBmp needs.
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool read = false;
  if (memoryDc != nullptr && bitmap != nullptr) {
    HGDIOBJ previous = ::SelectObject(memoryDc, bitmap);
    read = ::BitBlt(memoryDc, 0, 0, width, height, windowDc, 0, 0, SRCCOPY) != FALSE;
    ::GdiFlush();
    // Each row is padded to a multiple of 4 bytes: a width of 101 needs 303 bytes and takes (303 +
    // 3) & ~3 = 304. PictureShown must use the same stride.
    const std::size_t size = static_cast<std::size_t>((width * 3 + 3) & ~3) * static_cast<std::size_t>(height);
    // The pixels belong to the bitmap and vanish with it, so they are copied out before
    // DeleteObject. If the blit fails, the caller's rows stay as they were.
    if (read) rows->assign(static_cast<const uint8_t*>(bits), static_cast<const uint8_t*>(bits) + size);
    ::SelectObject(memoryDc, previous);
  }
  if (bitmap != nullptr) ::DeleteObject(bitmap);
  if (memoryDc != nullptr) ::DeleteDC(memoryDc);
  ::ReleaseDC(dialog, windowDc);
  return read;
}

// A picture is up once the area holds more than the one colour of an empty dialog or a
// cover: the test picture has bars of eight colours.
bool PictureShown(const std::vector<uint8_t>& rows, int width, int height) {
  // The rows must hold height times this stride, so call this only after ReadPicture has succeeded
  // with the same size.
  const std::size_t stride = static_cast<std::size_t>((width * 3 + 3) & ~3);
  std::set<uint32_t> colours;
  // Every eighth pixel in both directions is enough: 640 by 480 gives 80 * 60 = 4800 samples.
  // Narrow details between the samples do not count.
  for (int y = 0; y < height; y += 8)
    for (int x = 0; x < width; x += 8) {
      const uint8_t* pixel = rows.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 3;
      colours.insert(static_cast<uint32_t>(pixel[0]) | (pixel[1] << 8) | (pixel[2] << 16));
    }
  // Four colours are asked for, not all eight, so a partly drawn picture can pass while a plain
  // area with text in one or two colours does not.
  return colours.size() >= 4;
}

bool WriteBmp(const std::string& path, const std::vector<uint8_t>& rows, int width, int height) {
  BITMAPFILEHEADER file{};
  BITMAPINFOHEADER header{};
  header.biSize = sizeof(header);
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  header.biSizeImage = static_cast<DWORD>(rows.size());
  file.bfType = 0x4D42;  // "BM"
  // The pixels follow the two headers directly: 14 + 40 = 54 bytes.
  file.bfOffBits = sizeof(file) + sizeof(header);
  file.bfSize = file.bfOffBits + header.biSizeImage;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(&file, sizeof(file), 1, out) == 1 && std::fwrite(&header, sizeof(header), 1, out) == 1 &&
                       std::fwrite(rows.data(), 1, rows.size(), out) == rows.size();
  // fclose runs even after a failed write, so the file is not left open; its own result counts
  // too, because buffered bytes may reach the disk only then.
  return std::fclose(out) == 0 && written;
}

// The name appears in the timeout message. `ready` may be asked many times and must return
// quickly, since no messages are handled meanwhile; `act` runs once.
struct Step {
  const char* name;
  std::function<bool()> ready;
  std::function<std::string()> act;  // an empty answer: done; otherwise why it failed
};

}  // namespace

int RunScript(HWND controlWindow, const ScriptOptions& options) {
  // The dialog is taken to be the topmost child of the control's window. A null control window
  // ends in the same error as a missing child.
  HWND dialog = controlWindow ? ::GetWindow(controlWindow, GW_CHILD) : nullptr;
  if (dialog == nullptr) {
    std::fprintf(stderr, "vistorel-host: the control has no dialog window\n");
    return 1;
  }
  const int width = options.pictureWidth;
  const int height = options.pictureHeight;
  auto status = [dialog]() { return WindowText(Child(dialog, ControlId::kStatus)); };
  // The steps capture this buffer and the time below by reference, so both are declared before the
  // list and outlive it.
  std::vector<uint8_t> picture;
  ULONGLONG pictureAt = 0;

  std::vector<Step> steps;
  steps.push_back({"be admitted",
                   [dialog]() {
                     HWND button = Child(dialog, ControlId::kBtnControl);
                     // The enabled control button is the sign of admission; until the dialog has
                     // the button, the step simply keeps waiting.
                     return button != nullptr && ::IsWindowEnabled(button);
                   },
                   [&status]() {
                     std::printf("vistorel-host: admitted; %s\n", Narrow(status()).c_str());
                     return std::string();
                   }});
  steps.push_back({"show the picture",
                   [&]() { return ReadPicture(dialog, width, height, &picture) && PictureShown(picture, width, height); },
                   [&]() {
                     // The last wait counts from here. It comes later in the list, so it does not
                     // see the initial 0.
                     pictureAt = ::GetTickCount64();
                     std::printf("vistorel-host: the picture is up\n");
                     return std::string();
                   }});
  if (!options.loginUser.empty()) {
    steps.push_back({"log in", []() { return true; }, [&]() {
                       const std::wstring user(options.loginUser.begin(), options.loginUser.end());
                       std::wstring password(options.password.begin(), options.password.end());
                       ::SendMessageW(Child(dialog, ControlId::kEditUserName), WM_SETTEXT, 0,
                                      reinterpret_cast<LPARAM>(user.c_str()));
                       ::SendMessageW(Child(dialog, ControlId::kEditPassword), WM_SETTEXT, 0,
                                      reinterpret_cast<LPARAM>(password.c_str()));
                       // The edit box has its own copy once SendMessageW returns, so this wide
                       // copy of the password is overwritten.
                       for (wchar_t& unit : password) unit = 0;
                       ::SendMessageW(Child(dialog, ControlId::kBtnControl), BM_CLICK, 0, 0);
                       std::printf("vistorel-host: logging in as %s\n", options.loginUser.c_str());
                       return std::string();
                     }});
    // Control granted, or a refusal, whose status text carries its reason in brackets.
    steps.push_back({"take control",
                     [&status]() {
                       const std::wstring text = status();
                       return text == Wide(remote_display::kStatusControlMode) || text.find(L'(') != std::wstring::npos;
                     },
                     [&]() {
                       const std::string line = Narrow(status());
                       std::printf("vistorel-host: %s\n", line.c_str());
                       // A refusal satisfies the condition above as well, so the two outcomes are
                       // told apart here. The refusal ends the script before any click is sent.
                       if (status() != Wide(remote_display::kStatusControlMode))
                         return "the recorder refused control to " + options.loginUser + ": " + line;
                       if (options.click) {
                         const auto [x, y] = *options.click;
                         // x goes into the low 16 bits and y into the high ones, in client pixels
                         // of the dialog: 300,20 becomes 20 * 65536 + 300 = 1311020.
                         const LPARAM place = MAKELPARAM(x, y);
                         ::PostMessageW(dialog, WM_LBUTTONDOWN, MK_LBUTTON, place);
                         ::PostMessageW(dialog, WM_LBUTTONUP, 0, place);
                         std::printf("vistorel-host: clicked at %d,%d\n", x, y);
                       }
                       return std::string();
                     }});
  }
  // The time runs from the picture's first appearance, not from the step before: if a login took
  // 2000 ms, the 1500 ms are already over and this step passes at once.
  steps.push_back({"see the picture move", [&pictureAt]() { return ::GetTickCount64() - pictureAt >= kSettleMs; },
                   []() { return std::string(); }});
  if (!options.snapshotPath.empty()) {
    steps.push_back({"save the snapshot", []() { return true; }, [&]() {
                       // The picture is read again, because the buffer still holds the one from
                       // the moment it first came up.
                       if (!ReadPicture(dialog, width, height, &picture) ||
                           !WriteBmp(options.snapshotPath, picture, width, height))
                         return "could not write " + options.snapshotPath;
                       std::printf("vistorel-host: snapshot written to %s\n", options.snapshotPath.c_str());
                       return std::string();
                     }});
  }

  // One deadline covers the whole script, so a slow early step leaves less time for the later
  // ones.
  const ULONGLONG deadline = ::GetTickCount64() + kScriptTimeoutMs;
  std::size_t next = 0;
  std::string failure;
  ::SetTimer(nullptr, kPollTimer, 100, nullptr);
  MSG message;
  // The timer keeps messages coming when the windows are quiet, so conditions are checked again
  // about every 100 ms. One message can complete several steps, as the inner loop goes on while
  // the next one is ready. The deadline is looked at after that, so a step that becomes ready late
  // still counts.
  while (next < steps.size() && failure.empty()) {
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the script.
    if (::GetMessageW(&message, nullptr, 0, 0) <= 0) {
      failure = "the window was closed";
      break;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
    while (next < steps.size() && failure.empty() && steps[next].ready()) failure = steps[next++].act();
    if (failure.empty() && next < steps.size() && ::GetTickCount64() > deadline)
      failure = std::string("no success within the script's time at step \"") + steps[next].name +
                "\"; status: " + Narrow(status());
  }
  ::KillTimer(nullptr, kPollTimer);
  // Progress lines are flushed before the error is printed, so that they come first when both
  // streams go to one log.
  std::fflush(stdout);
  if (!failure.empty()) {
    std::fprintf(stderr, "vistorel-host: %s\n", failure.c_str());
    return 1;
  }
  return 0;
}

}  // namespace vistorel_host
