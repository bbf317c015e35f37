#pragma once
// The Windows dialog as a child of a test top-level window, connected to a scripted
// recorder on loopback. The tests run the thread's message loop while they wait, and
// read what the window shows back with GetPixel.

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../viewer/scripted_recorder.h"
#include "dialog_test_support.h"
#include "platform/time.h"
#include "remote_display/session/status_texts.h"
#include "remote_display/win32_dialog/remote_disp_dialog.h"
#include "remote_display/win32_dialog/rgb565_bitmap.h"
#include "timing_scale.h"

namespace remote_display::test {

inline HWND H(WindowHandle handle) { return static_cast<HWND>(handle); }

// Runs the message loop until `done` holds or `timeoutMs` passes.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  const uint64_t start = platform::TickCount64();
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done()) return true;
    if (platform::TickCount64() - start > static_cast<uint64_t>(timeoutMs)) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// What GDI makes of an RGB565 pixel on a 32-bit surface, as a COLORREF.
inline COLORREF Expected(uint16_t pixel) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 1;
  info.bmiHeader.biHeight = -1;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  uint16_t source[2] = {pixel, 0};
  const win32_dialog::Rgb565BitmapInfo sourceInfo(1, 1);
  SetDIBitsToDevice(dc, 0, 0, 1, 1, 0, 0, 0, 1, source, sourceInfo.get(), DIB_RGB_COLORS);
  const COLORREF colour = GetPixel(dc, 0, 0);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return colour;
}

class Win32DialogTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 240;

  void SetUp() override {
    ASSERT_TRUE(recorder.listening()) << "cannot listen on 127.0.0.1";
    host = CreateWindowExW(0, HostClass(), L"Win32 dialog test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                           1100, 950, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    ASSERT_NE(host, nullptr);
    dialog = std::make_unique<CRemoteDispDialog>();
    dialog->core().SetConnectionOptions(recorder.port(), {}, {});
    dialog->SetMessageBox([this](WindowHandle, std::u16string_view text, std::u16string_view caption) {
      messageBoxes.push_back({std::u16string(text), std::u16string(caption)});
    });
    ASSERT_NE(dialog->Create(host), nullptr);
    SetForegroundWindow(host);
  }

  void TearDown() override {
    if (host) DestroyWindow(host);
    dialog.reset();
    timing_scale::testing::SetScale(1, 1);
  }

  HWND Window() { return H(dialog->window()); }
  HWND Control(ControlId id) { return H(dialog->Control(id)); }

  // What Start does: size, address, control request, and a session at the next paint.
  void Start(int width, int height, int16_t webUserId = 7) {
    dialog->core().StopSession();
    dialog->core().SetScreenSize(width, height);
    dialog->core().SetAddress(u"127.0.0.1");
    dialog->core().SetControlRequest(webUserId);
    dialog->SetStartPending();
    dialog->ResizeToScreen();
    ASSERT_TRUE(WaitUntil([&] { return dialog->core().SessionStarted(); }));
  }

  void StartSmall() {
    Start(kWidth, kHeight);
    ASSERT_TRUE(WaitUntil([&] { return recorder.connections() >= 1; }));
  }

  bool WaitMessages(std::size_t count) {
    return WaitUntil([&] { return recorder.messageCount() >= count; });
  }
  bool WaitStatus(std::u16string_view text) {
    return WaitUntil([&] { return dialog->core().statusText() == text; });
  }

  // Started, greeted and in view mode.
  void StartInViewMode(int16_t timeout = 0) {
    StartSmall();
    ASSERT_TRUE(recorder.Greet(timeout));
    ASSERT_TRUE(WaitStatus(kStatusViewMode));
    ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(Control(ControlId::kBtnControl)) != FALSE; }));
  }

  void Click(ControlId id) { SendMessageW(Control(id), BM_CLICK, 0, 0); }

  // Logs in and lets the recorder grant control.
  void EnterControlMode() {
    SetWindowTextW(Control(ControlId::kEditUserName), L"demo");
    SetWindowTextW(Control(ControlId::kEditPassword), L"secret");
    const std::size_t before = recorder.messageCount();
    Click(ControlId::kBtnControl);
    ASSERT_TRUE(WaitMessages(before + 2));  // control request and credentials
    ASSERT_TRUE(recorder.SendStatus(0));
    ASSERT_TRUE(WaitStatus(kStatusControlMode));
  }

  // A pixel of the dialog's client area as the window shows it.
  COLORREF Shown(int x, int y) {
    HDC dc = GetDC(Window());
    const COLORREF colour = GetPixel(dc, x, y);
    ReleaseDC(Window(), dc);
    return colour;
  }

  bool SendPicture(const std::vector<uint16_t>& pixels, int width, int height, bool secureZone = false) {
    return recorder.SendFrame(WholeScreen(width, height), pixels, pixels.size(), secureZone);
  }

  // True when the window shows `pixels` 1:1 at (0, 0), sampled. The modal frame takes
  // the dialog's last client column, so the samples stay left of it.
  bool ShowsPicture(const std::vector<uint16_t>& pixels, int width = kWidth, int height = kHeight) {
    RECT client;
    GetClientRect(Window(), &client);
    HDC dc = GetDC(Window());
    bool same = true;
    for (int y = 0; y < height && same; y += 7)
      for (int x = 0; x < width && x < client.right && same; x += 5)
        same = GetPixel(dc, x, y) == Expected(pixels[static_cast<std::size_t>(y * width + x)]);
    ReleaseDC(Window(), dc);
    return same;
  }
  bool WaitPicture(const std::vector<uint16_t>& pixels) {
    return WaitUntil([&] { return ShowsPicture(pixels); });
  }

  std::vector<ViewerMessage> MessagesFrom(std::size_t first) {
    return test::MessagesFrom(recorder.messages(), first);
  }

  ScriptedRecorder recorder;
  HWND host = nullptr;
  std::unique_ptr<CRemoteDispDialog> dialog;
  struct Box {
    std::u16string text;
    std::u16string caption;
  };
  std::vector<Box> messageBoxes;
  // The system commands the host window received.
  std::vector<WPARAM> systemCommands;

 private:
  static LRESULT CALLBACK HostProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* test = reinterpret_cast<Win32DialogTest*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (test && message == WM_SYSCOMMAND) test->systemCommands.push_back(wParam & 0xFFF0);
    if (test && message == WM_DESTROY) test->host = nullptr;
    return DefWindowProcW(window, message, wParam, lParam);
  }

  static const wchar_t* HostClass() {
    static const wchar_t* name = [] {
      WNDCLASSW windowClass{};
      windowClass.lpfnWndProc = HostProcedure;
      windowClass.hInstance = GetModuleHandleW(nullptr);
      windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
      windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
      windowClass.lpszClassName = L"RlWin32DialogTestHost";
      RegisterClassW(&windowClass);
      return windowClass.lpszClassName;
    }();
    return name;
  }
};

}  // namespace remote_display::test
