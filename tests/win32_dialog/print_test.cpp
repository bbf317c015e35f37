// Printing through the Windows dialog. The machine that runs these tests has no printer
// (the print dialog fails with PDERR_NODEFAULTPRN), so the print dialog is replaced by
// one that hands out a memory device context with a 32-bit picture selected: the job's
// drawing lands there and the test reads its pixels. A memory context starts no document
// and ends no page, so the job ends by aborting its document, as for a failed page end.

#include "../remote_display/script_stream.h"
#include "remote_display/session/print_layout.h"
#include "win32_dialog_fixture.h"

namespace remote_display::test {
namespace {

constexpr uint32_t kPaper = 0x00FAF0E6;  // the untouched page, 0x00RRGGBB

COLORREF ToColorRef(uint32_t pixel) { return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF); }

// A page: a 32-bit top-down DIB section the size of the memory context's device.
class Page {
 public:
  Page() {
    HDC probe = CreateCompatibleDC(nullptr);
    width_ = GetDeviceCaps(probe, HORZRES);
    height_ = GetDeviceCaps(probe, VERTRES);
    DeleteDC(probe);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width_;
    info.bmiHeader.biHeight = -height_;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bits_ = static_cast<uint32_t*>(bits);
    if (bits_)
      for (std::size_t i = 0; i < static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_); ++i)
        bits_[i] = kPaper;
  }
  ~Page() {
    if (bitmap_) DeleteObject(bitmap_);
  }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  bool valid() const { return bits_ != nullptr; }
  // A device context with the page selected, for the print job, which deletes it; the
  // measures the job will read from it are kept.
  HDC Hand() {
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, bitmap_);
    HDC screen = GetDC(nullptr);
    measures.screenDpiX = GetDeviceCaps(screen, LOGPIXELSX);
    measures.screenDpiY = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    measures.printerDpiX = GetDeviceCaps(dc, LOGPIXELSX);
    measures.printerDpiY = GetDeviceCaps(dc, LOGPIXELSY);
    measures.printableWidth = GetDeviceCaps(dc, HORZRES);
    measures.printableHeight = GetDeviceCaps(dc, VERTRES);
    measures.offsetX = GetDeviceCaps(dc, PHYSICALOFFSETX);
    measures.offsetY = GetDeviceCaps(dc, PHYSICALOFFSETY);
    return dc;
  }
  uint32_t At(int x, int y) const {
    GdiFlush();
    return bits_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)] &
           0xFFFFFF;
  }
  int width() const { return width_; }
  int height() const { return height_; }

  PrintMeasures measures;

 private:
  int width_ = 0;
  int height_ = 0;
  HBITMAP bitmap_ = nullptr;
  uint32_t* bits_ = nullptr;
};

class PrintTest : public Win32DialogTest {
 protected:
  // Checks that `page` shows `pixels` (width × height, the whole screen) stretched onto
  // `destination`, the dotted frame on its edge and paper around it.
  void ExpectPrinted(const Page& page, const PrintDestination& destination, const std::vector<uint16_t>& pixels,
                     int width, int height) {
    ASSERT_FALSE(destination.empty());
    ASSERT_LE(destination.right, page.width());
    ASSERT_LE(destination.bottom, page.height());
    int mismatches = 0;
    for (int sy = 0; sy < height; sy += 11)
      for (int sx = 0; sx < width; sx += 13) {
        const int x = destination.left + static_cast<int>((sx + 0.5) * destination.width() / width);
        const int y = destination.top + static_cast<int>((sy + 0.5) * destination.height() / height);
        if (x <= destination.left || y <= destination.top || x >= destination.right - 1 ||
            y >= destination.bottom - 1)
          continue;  // the dotted frame's pixels
        if (ToColorRef(page.At(x, y)) != Expected(pixels[static_cast<std::size_t>(sy * width + sx)])) ++mismatches;
      }
    EXPECT_EQ(mismatches, 0);
    // Paper right of and below the destination.
    if (destination.right + 1 < page.width()) {
      EXPECT_EQ(page.At(destination.right + 1, destination.top + 5), kPaper);
    }
    if (destination.bottom + 1 < page.height()) {
      EXPECT_EQ(page.At(destination.left + 5, destination.bottom + 1), kPaper);
    }
    // The dotted frame inverts every other pixel of the top edge.
    int inverted = 0;
    for (int x = destination.left; x < destination.right; ++x) {
      const int sx = static_cast<int>(static_cast<int64_t>(x - destination.left) * width / destination.width());
      const COLORREF picture = Expected(pixels[static_cast<std::size_t>(sx)]);
      if (ToColorRef(page.At(x, destination.top)) == (~picture & 0xFFFFFF)) ++inverted;
    }
    EXPECT_GT(inverted, destination.width() / 4);
    EXPECT_LT(inverted, destination.width() * 3 / 4);
  }
};

struct PrintCase {
  int width;
  int height;
};

TEST_F(PrintTest, PrintsTheLastUpdateStretchedOntoThePage) {
  for (const PrintCase& c : {PrintCase{320, 240}, PrintCase{1024, 768}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const int connections = recorder.connections();
    Start(c.width, c.height);
    ASSERT_TRUE(WaitUntil([&] { return recorder.connections() > connections; }));
    ASSERT_TRUE(recorder.Greet());
    ASSERT_TRUE(WaitStatus(kStatusViewMode));
    const std::vector<uint16_t> picture = Pattern(c.width, c.height, 20);
    ASSERT_TRUE(SendPicture(picture, c.width, c.height));
    ASSERT_TRUE(WaitUntil([&] {
      auto image = dialog->core().session().CurrentImage();
      return image && image->Snapshot() == picture;
    }));

    Page page;
    ASSERT_TRUE(page.valid());
    int shown = 0;
    dialog->SetPrintDialog([&]() -> DeviceContext {
      ++shown;
      return page.Hand();
    });
    SendMessageW(Control(ControlId::kBtnPrint), BM_CLICK, 0, 0);
    ASSERT_EQ(shown, 1);
    const PrintDestination destination = ComputePrintDestination(page.measures, c.width, c.height);
    // The 1024 × 768 picture, 1536 × 1152 after the enlargement, is fitted to the page.
    EXPECT_LE(destination.right, page.measures.printableWidth);
    EXPECT_LE(destination.bottom, page.measures.printableHeight);
    ExpectPrinted(page, destination, picture, c.width, c.height);
  }
}

TEST_F(PrintTest, UpdatesWaitWhileTheJobRunsAndGoOnAfterACancel) {
  StartInViewMode();
  const std::vector<uint16_t> first = Pattern(kWidth, kHeight, 0);
  ASSERT_TRUE(SendPicture(first, kWidth, kHeight));
  ASSERT_TRUE(WaitPicture(first));

  // An update sent while the print dialog is open is drawn only after the job.
  const std::vector<uint16_t> second = Pattern(kWidth, kHeight, 130);
  Page page;
  ASSERT_TRUE(page.valid());
  bool heldBack = false;
  dialog->SetPrintDialog([&]() -> DeviceContext {
    EXPECT_TRUE(SendPicture(second, kWidth, kHeight));
    WaitUntil([] { return false; }, 300);  // the update would be drawn meanwhile
    heldBack = ShowsPicture(first);
    return page.Hand();
  });
  dialog->OnPrintButton();
  EXPECT_TRUE(heldBack);
  ExpectPrinted(page, ComputePrintDestination(page.measures, kWidth, kHeight), first, kWidth, kHeight);
  EXPECT_TRUE(WaitPicture(second));

  // A cancelled dialog prints nothing and lets the updates go on at once.
  dialog->SetPrintDialog([] { return DeviceContext(nullptr); });
  dialog->OnPrintButton();
  const std::vector<uint16_t> third = Pattern(kWidth, kHeight, 200);
  ASSERT_TRUE(SendPicture(third, kWidth, kHeight));
  EXPECT_TRUE(WaitPicture(third));
}

TEST_F(PrintTest, PrintingTheCoveredPictureLeavesTheCoverOut) {
  StartInViewMode();
  const std::vector<uint16_t> picture = Pattern(kWidth, kHeight, 60);
  ASSERT_TRUE(SendPicture(picture, kWidth, kHeight, /*secureZone=*/true));
  ASSERT_TRUE(WaitUntil([&] { return Shown(2, 2) == RGB(120, 120, 120); }));
  Page page;
  ASSERT_TRUE(page.valid());
  dialog->SetPrintDialog([&]() -> DeviceContext { return page.Hand(); });
  dialog->OnPrintButton();
  ExpectPrinted(page, ComputePrintDestination(page.measures, kWidth, kHeight), picture, kWidth, kHeight);
}

// The recorder is played in memory here, so that the test knows when the viewer has
// read everything it was sent.
TEST_F(PrintTest, PrintingDoesNotWaitForARecorderThatStallsInAnUpdate) {
  auto peer = std::make_shared<ScriptPeer>();
  dialog->core().SetConnectionOptions(
      RemoteDisplayPort,
      [peer](uint32_t, uint16_t, int*) -> std::unique_ptr<sc::ByteChannel> {
        return std::make_unique<ScriptStream>(peer);
      },
      {});
  Start(kWidth, kHeight);
  peer->Feed(EncodeGreeting("1.0.0.10", 0, 0));
  ASSERT_TRUE(WaitStatus(kStatusViewMode));
  const std::vector<uint16_t> first = Pattern(kWidth, kHeight, 20);
  peer->Feed(WholeScreenUpdate(first, kWidth, kHeight));
  ASSERT_TRUE(WaitPicture(first));

  // The next update's header and a few of its runs, then nothing.
  const std::vector<uint8_t> bytes = WholeScreenUpdate(Pattern(kWidth, kHeight, 128), kWidth, kHeight);
  const std::size_t stallAt = kFlagsWordBytes + kFrameHeaderBytes + 64;
  peer->Feed(std::span<const uint8_t>(bytes).first(stallAt));
  ASSERT_TRUE(WaitUntil([&] { return peer->unread() == 0; }));

  Page page;
  ASSERT_TRUE(page.valid());
  dialog->SetPrintDialog([&]() -> DeviceContext { return page.Hand(); });
  RecorderRescue rescue([&] { peer->Feed(std::span<const uint8_t>(bytes).subspan(stallAt)); });
  dialog->OnPrintButton();
  EXPECT_FALSE(rescue.Finish()) << "printing waited for the recorder";
  ExpectPrinted(page, ComputePrintDestination(page.measures, kWidth, kHeight), first, kWidth, kHeight);
}

}  // namespace
}  // namespace remote_display::test
