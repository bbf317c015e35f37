// The picture on the Windows dialog and the input forwarded from it.
#include <cstdio>
#include <cstdlib>

#include "win32_dialog_fixture.h"

namespace remote_display::test {
namespace {

using ViewTest = Win32DialogTest;

void Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) { PostMessageW(window, message, wParam, lParam); }

// Writes what the screen shows of `window` as a 24-bit BMP.
bool WriteScreenshot(HWND window, const char* path) {
  RECT rect;
  GetWindowRect(window, &rect);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as BMP files keep it
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  GdiFlush();
  const DWORD rowBytes = static_cast<DWORD>((width * 3 + 3) & ~3);
  const DWORD imageBytes = rowBytes * static_cast<DWORD>(height);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  file.bfSize = file.bfOffBits + imageBytes;
  bool written = false;
  if (FILE* out = std::fopen(path, "wb")) {
    written = std::fwrite(&file, sizeof file, 1, out) == 1 &&
              std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
              std::fwrite(bits, imageBytes, 1, out) == 1;
    std::fclose(out);
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return written;
}

TEST_F(ViewTest, UpdatesAreDrawnOneToOneAndRepainted) {
  StartInViewMode();
  const std::vector<uint16_t> first = Pattern(kWidth, kHeight, 0);
  ASSERT_TRUE(SendPicture(first, kWidth, kHeight));
  EXPECT_TRUE(WaitPicture(first));

  // A partial update draws only its rectangle.
  const std::vector<uint16_t> second = Pattern(kWidth, kHeight, 90);
  const FrameHeader header = PartialRect();
  ASSERT_TRUE(recorder.SendFrame(header, second, static_cast<std::size_t>(header.bottom) * kWidth));
  const std::vector<uint16_t> expected = Overlay(first, second, header, kWidth);
  EXPECT_TRUE(WaitPicture(expected));

  // A repaint copies the whole screen image again after the area was wiped. The
  // partial update's runs painted the image from its first pixel, so the repaint shows
  // more of the second picture than the update drew.
  const std::vector<uint16_t> image = dialog->core().session().CurrentImage()->Snapshot();
  ASSERT_NE(image, expected);
  HDC dc = GetDC(Window());
  RECT picture{0, 0, kWidth, kHeight};
  FillRect(dc, &picture, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  ReleaseDC(Window(), dc);
  ASSERT_FALSE(ShowsPicture(image));
  RedrawWindow(Window(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_TRUE(WaitPicture(image));

  if (const char* path = std::getenv("RL_DIALOG_SCREENSHOT")) {
    UpdateWindow(host);
    EXPECT_TRUE(WriteScreenshot(host, path));
  }
}

TEST_F(ViewTest, SecureZoneCoversThePictureInViewModeOnly) {
  StartInViewMode();
  const std::vector<uint16_t> picture = Pattern(kWidth, kHeight, 10);
  ASSERT_TRUE(SendPicture(picture, kWidth, kHeight, /*secureZone=*/true));
  const COLORREF grey = RGB(120, 120, 120);
  ASSERT_TRUE(WaitUntil([&] { return Shown(2, 2) == grey; }));
  EXPECT_EQ(Shown(kWidth - 2, kHeight - 1), grey);
  EXPECT_EQ(Shown(kWidth / 2, 10), grey);  // nothing but grey above the text's line
  // The red text on its white background, on one line through the middle.
  bool red = false;
  bool white = false;
  for (int x = 0; x < kWidth - 1; ++x)
    for (int y = kHeight / 2 - 10; y <= kHeight / 2 + 10; ++y) {
      const COLORREF shown = Shown(x, y);
      red = red || shown == RGB(255, 0, 0);
      white = white || shown == RGB(255, 255, 255);
    }
  EXPECT_TRUE(red);
  EXPECT_TRUE(white);

  // A repaint shows the picture without the cover until the next update.
  RedrawWindow(Window(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_TRUE(WaitPicture(picture));

  // In control mode the same kind of update is drawn uncovered.
  EnterControlMode();
  const std::vector<uint16_t> next = Pattern(kWidth, kHeight, 50);
  ASSERT_TRUE(SendPicture(next, kWidth, kHeight, /*secureZone=*/true));
  EXPECT_TRUE(WaitPicture(next));
}

TEST_F(ViewTest, ViewModeForwardsNothingButTakesTheFocus) {
  StartInViewMode(60);
  SetFocus(Control(ControlId::kEditUserName));
  const std::size_t before = recorder.messageCount();
  const int armed = dialog->sessionTimerRemainingMs();
  ASSERT_GT(armed, 0);
  WaitUntil([] { return false; }, 30);  // let the count run a little
  Post(Window(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 20));
  Post(Window(), WM_LBUTTONUP, 0, MAKELPARAM(10, 20));
  Post(Window(), WM_KEYDOWN, 'A', 1);
  Post(Window(), WM_KEYUP, 'A', 0xC0000001);
  WaitUntil([] { return false; }, 50);
  EXPECT_EQ(GetFocus(), Window());
  // The view-mode events did not restart the count.
  EXPECT_LT(dialog->sessionTimerRemainingMs(), armed);

  // Whatever view mode sent would arrive before what control mode sends now.
  EnterControlMode();
  EXPECT_EQ(recorder.messageCount(), before + 2);  // only the control request and the credentials
}

TEST_F(ViewTest, ControlModeForwardsClicksAndKeysWithTheirCodes) {
  StartInViewMode();
  EnterControlMode();
  const std::size_t start = recorder.messageCount();
  // A double click as the platform reports it: press, release, double click, release.
  Post(Window(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(30, 40));
  Post(Window(), WM_LBUTTONUP, 0, MAKELPARAM(30, 40));
  Post(Window(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(30, 40));
  Post(Window(), WM_LBUTTONUP, 0, MAKELPARAM(30, 40));
  // A click below the picture is forwarded too, with its y past the picture.
  Post(Window(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(320, 245));
  Post(Window(), WM_LBUTTONUP, 0, MAKELPARAM(320, 245));
  // The left arrow's release repeats its press; other keys send their release.
  Post(Window(), WM_KEYDOWN, VK_LEFT, 1);
  Post(Window(), WM_KEYUP, VK_LEFT, 0xC0000001);
  Post(Window(), WM_KEYDOWN, 'A', 1);
  Post(Window(), WM_KEYUP, 'A', 0xC0000001);
  Post(Window(), WM_KEYDOWN, VK_NUMPAD5, 1);  // the window's code as it is: no mapping
  // The right button sends nothing.
  Post(Window(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 5));
  Post(Window(), WM_RBUTTONUP, 0, MAKELPARAM(5, 5));

  const ExpectedMessage expected[] = {
      {MessageCode::kLeftButtonDown, 30, 40}, {MessageCode::kLeftButtonUp, 30, 40},
      {MessageCode::kLeftButtonDown, 30, 40}, {MessageCode::kLeftButtonUp, 30, 40},
      {MessageCode::kLeftButtonDown, 320, 245}, {MessageCode::kLeftButtonUp, 320, 245},
      {MessageCode::kKeyDown, VK_LEFT, 0}, {MessageCode::kKeyDown, VK_LEFT, 0},
      {MessageCode::kKeyDown, 'A', 0}, {MessageCode::kKeyUp, 'A', 0},
      {MessageCode::kKeyDown, VK_NUMPAD5, 0},
  };
  ASSERT_TRUE(WaitMessages(start + std::size(expected)));
  WaitUntil([] { return false; }, 50);  // anything extra would have arrived by now
  ExpectMessages(MessagesFrom(start), expected);
}

TEST_F(ViewTest, ForwardedEventsRestartTheTimeOut) {
  StartInViewMode(60);
  EnterControlMode();  // the button press restarted the count
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "click" : "key");
    const int before = dialog->sessionTimerRemainingMs();
    ASSERT_TRUE(WaitUntil([&] { return dialog->sessionTimerRemainingMs() < before - 20; }));
    const int lowered = dialog->sessionTimerRemainingMs();
    const std::size_t sent = recorder.messageCount();
    if (round == 0) {
      Post(Window(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 1));
    } else {
      Post(Window(), WM_KEYDOWN, 'B', 1);
    }
    ASSERT_TRUE(WaitMessages(sent + 1));
    EXPECT_GT(dialog->sessionTimerRemainingMs(), lowered);
    EXPECT_LE(dialog->sessionTimerRemainingMs(), 59900);
  }
}

TEST_F(ViewTest, RepaintWithoutAPictureLeavesTheAreaWhite) {
  StartSmall();
  RedrawWindow(Window(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  EXPECT_EQ(Shown(0, 0), RGB(255, 255, 255));
  // The session ends and frees its image: the next repaint leaves the area white.
  ASSERT_TRUE(recorder.Greet());
  const std::vector<uint16_t> picture = Pattern(kWidth, kHeight, 3);
  ASSERT_TRUE(SendPicture(picture, kWidth, kHeight));
  ASSERT_TRUE(WaitPicture(picture));
  recorder.Disconnect();
  ASSERT_TRUE(WaitUntil([&] { return dialog->core().session().CurrentImage() == nullptr; }));
  RedrawWindow(Window(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  EXPECT_EQ(Shown(0, 0), RGB(255, 255, 255));
  EXPECT_EQ(Shown(kWidth - 2, kHeight - 1), RGB(255, 255, 255));
}

}  // namespace
}  // namespace remote_display::test
