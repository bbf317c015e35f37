// Printing through the dialog into a PDF, in place of the platform's print dialog.
#include <QByteArray>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "../remote_display/script_stream.h"
#include "viewer_fixture.h"

namespace remote_display::test {
namespace {

// What a PDF written by the printer holds of the picture.
struct PrintedImage {
  int width = 0;   // pixels of the embedded image
  int height = 0;
  bool lossless = false;
  QByteArray rgb;  // 8-bit RGB, row after row
  // The destination in printer pixels from the printable area's corner.
  double left = 0;
  double top = 0;
  double destinationWidth = 0;
  double destinationHeight = 0;
};

QByteArray Inflate(const QByteArray& deflated) {
  // qUncompress wants the expected size in front; any generous bound does.
  QByteArray framed;
  const quint32 bound = 64u * 1024u * 1024u;
  framed.append(static_cast<char>((bound >> 24) & 0xFF));
  framed.append(static_cast<char>((bound >> 16) & 0xFF));
  framed.append(static_cast<char>((bound >> 8) & 0xFF));
  framed.append(static_cast<char>(bound & 0xFF));
  framed.append(deflated);
  return qUncompress(framed);
}

// Reads the one image and its placing from a PDF of one page. Only the small subset
// Qt writes is understood.
bool ReadPrintedImage(const QString& path, PrintedImage* out) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray pdf = file.readAll();
  const QByteArray streamStart("stream\n");
  const QByteArray streamEnd("\nendstream");
  bool foundImage = false;
  bool foundPlacing = false;
  // Each stream is read once; the search goes on after its "endstream".
  qsizetype dataEnd = 0;
  for (qsizetype at = pdf.indexOf(streamStart); at >= 0; at = pdf.indexOf(streamStart, dataEnd + streamEnd.size())) {
    const qsizetype dataStart = at + streamStart.size();
    dataEnd = pdf.indexOf(streamEnd, dataStart);
    if (dataEnd < 0) break;
    const qsizetype dictionaryStart = pdf.lastIndexOf("obj", at);
    const QByteArray dictionary = pdf.mid(dictionaryStart, at - dictionaryStart);
    const QByteArray data = pdf.mid(dataStart, dataEnd - dataStart);
    const bool flate = dictionary.contains("/FlateDecode");
    if (dictionary.contains("/Subtype /Image")) {
      QRegularExpression width(QStringLiteral("/Width (\\d+)"));
      QRegularExpression height(QStringLiteral("/Height (\\d+)"));
      out->width = width.match(QString::fromLatin1(dictionary)).captured(1).toInt();
      out->height = height.match(QString::fromLatin1(dictionary)).captured(1).toInt();
      out->lossless = flate && !dictionary.contains("/DCTDecode");
      out->rgb = flate ? Inflate(data) : QByteArray();
      foundImage = true;
      continue;
    }
    const QString content = QString::fromLatin1(flate ? Inflate(data) : data);
    // "a 0 0 d e f cm" followed by the unit-image matrix "W 0 0 -H 0 H cm /ImN Do".
    QRegularExpression placing(QStringLiteral(
        "([-\\d.]+) 0 0 ([-\\d.]+) ([-\\d.]+) ([-\\d.]+) cm\\s+(\\d+) 0 0 -(\\d+) 0 \\d+ cm /Im\\d+\\s+Do"));
    const QRegularExpressionMatch match = placing.match(content);
    if (!match.hasMatch()) continue;
    const double scaleX = match.captured(1).toDouble();
    const double scaleY = match.captured(2).toDouble();
    out->left = match.captured(3).toDouble();
    out->top = match.captured(4).toDouble();
    out->destinationWidth = scaleX * match.captured(5).toDouble();
    out->destinationHeight = scaleY * match.captured(6).toDouble();
    foundPlacing = true;
  }
  return foundImage && foundPlacing;
}

class PrintTest : public ViewerTest {
 protected:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 240;

  void SetUp() override {
    ViewerTest::SetUp();
    ASSERT_TRUE(directory.isValid());
    pdfPath = directory.filePath(QStringLiteral("print.pdf"));
  }

  // A4 at 600 pixels per inch with margins of 10 mm: the printable area starts 233
  // printer pixels from the paper's corner.
  void PrintToPdf() {
    dialog().SetPrintDialog([this](QPrinter& printer) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(pdfPath);
      printer.setResolution(600);
      printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                        QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter));
      return true;
    });
  }

  void PressPrint() { static_cast<QPushButton*>(Control(ControlId::kBtnPrint))->click(); }

  bool Shows(const std::vector<uint16_t>& pixels, int x, int y) {
    return ScreenPixels(kWidth, kHeight).pixel(x, y) == Expected(pixels[static_cast<std::size_t>(y * kWidth + x)]);
  }

  QTemporaryDir directory;
  QString pdfPath;
};

TEST_F(PrintTest, LastUpdateIsPrintedScaledAndLossless) {
  ASSERT_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInchX(), 96.0)
      << "the expected figures assume a 96-pixels-per-inch screen";
  StartInViewMode();
  const std::vector<uint16_t> picture = Pattern(kWidth, kHeight, 20);
  ASSERT_TRUE(SendPicture(picture, kWidth, kHeight));
  ASSERT_TRUE(WaitUntil([&] { return Shows(picture, 100, 100); }));

  PrintToPdf();
  PressPrint();
  PrintedImage printed;
  ASSERT_TRUE(ReadPrintedImage(pdfPath, &printed));
  // 320 × 240 scaled by 600 / 96 and by 1.5: 3000 × 2250 at the offsets (233, 233).
  EXPECT_EQ(printed.width, kWidth);
  EXPECT_EQ(printed.height, kHeight);
  EXPECT_NEAR(printed.left, 233, 0.01);
  EXPECT_NEAR(printed.top, 233, 0.01);
  EXPECT_NEAR(printed.destinationWidth, 3000, 0.01);
  EXPECT_NEAR(printed.destinationHeight, 2250, 0.01);
  ASSERT_TRUE(printed.lossless);
  ASSERT_EQ(printed.rgb.size(), kWidth * kHeight * 3);
  for (int y = 0; y < kHeight; y += 13) {
    for (int x = 0; x < kWidth; x += 11) {
      const QRgb want = Expected(picture[static_cast<std::size_t>(y * kWidth + x)]);
      const qsizetype at = (static_cast<qsizetype>(y) * kWidth + x) * 3;
      ASSERT_EQ(qRgb(static_cast<uint8_t>(printed.rgb[at]), static_cast<uint8_t>(printed.rgb[at + 1]),
                     static_cast<uint8_t>(printed.rgb[at + 2])),
                want)
          << x << "," << y;
    }
  }
}

TEST_F(PrintTest, OnlyTheLastUpdatesRectangleIsPrinted) {
  StartInViewMode();
  std::vector<uint16_t> picture = Pattern(kWidth, kHeight, 0);
  ASSERT_TRUE(SendPicture(picture, kWidth, kHeight));
  const std::vector<uint16_t> second = Pattern(kWidth, kHeight, 77);
  const FrameHeader header = PartialRect();
  ASSERT_TRUE(recorder.SendFrame(header, second, static_cast<std::size_t>(header.bottom) * kWidth));
  ASSERT_TRUE(WaitUntil([&] { return Shows(second, 50, 110); }));

  PrintToPdf();
  PressPrint();
  PrintedImage printed;
  ASSERT_TRUE(ReadPrintedImage(pdfPath, &printed));
  EXPECT_EQ(printed.width, 160);
  EXPECT_EQ(printed.height, 40);
  EXPECT_NEAR(printed.destinationWidth, 160 * 6.25 * 1.5, 0.01);
  EXPECT_NEAR(printed.destinationHeight, 40 * 6.25 * 1.5, 0.01);
  ASSERT_EQ(printed.rgb.size(), 160 * 40 * 3);
  // The printed pixel (0, 0) is the screen's (40, 100).
  const QRgb want = Expected(second[static_cast<std::size_t>(100 * kWidth + 40)]);
  EXPECT_EQ(qRgb(static_cast<uint8_t>(printed.rgb[0]), static_cast<uint8_t>(printed.rgb[1]),
                 static_cast<uint8_t>(printed.rgb[2])),
            want);
}

TEST_F(PrintTest, UpdatesWaitWhileTheDialogIsOpenAndGoOnAfterCancel) {
  StartInViewMode();
  const std::vector<uint16_t> first = Pattern(kWidth, kHeight, 0);
  ASSERT_TRUE(SendPicture(first, kWidth, kHeight));
  ASSERT_TRUE(WaitUntil([&] { return Shows(first, 10, 10); }));

  const std::vector<uint16_t> second = Pattern(kWidth, kHeight, 128);
  bool heldBack = false;
  dialog().SetPrintDialog([&](QPrinter&) {
    // While the dialog is open the worker waits at this update.
    EXPECT_TRUE(SendPicture(second, kWidth, kHeight));
    WaitUntil([] { return false; }, 200);
    heldBack = Shows(first, 10, 10);
    return false;  // cancelled
  });
  PressPrint();
  EXPECT_TRUE(heldBack);
  // Cancelling released the lock: the update goes through at once.
  EXPECT_TRUE(WaitUntil([&] { return Shows(second, 10, 10); }, 2000));
  EXPECT_FALSE(QFile::exists(pdfPath));
}

// The recorder is played in memory here, so that the test knows when the viewer has
// read everything it was sent.
TEST_F(PrintTest, PrintingDoesNotWaitForARecorderThatStallsInAnUpdate) {
  auto peer = std::make_shared<ScriptPeer>();
  dialog().core().SetConnectionOptions(
      RemoteDisplayPort,
      [peer](uint32_t, uint16_t, int*) -> std::unique_ptr<sc::ByteChannel> {
        return std::make_unique<ScriptStream>(peer);
      },
      {});
  control->Start(u"127.0.0.1", 0, 7);
  ShowHost();
  peer->Feed(EncodeGreeting("1.0.0.10", 0, 0));
  ASSERT_TRUE(WaitStatus(kStatusViewMode));
  const std::vector<uint16_t> first = Pattern(kWidth, kHeight, 20);
  peer->Feed(WholeScreenUpdate(first, kWidth, kHeight));
  ASSERT_TRUE(WaitUntil([&] { return Shows(first, 100, 100); }));

  // The next update's header and a few of its runs, then nothing.
  const std::vector<uint8_t> bytes = WholeScreenUpdate(Pattern(kWidth, kHeight, 128), kWidth, kHeight);
  const std::size_t stallAt = kFlagsWordBytes + kFrameHeaderBytes + 64;
  peer->Feed(std::span<const uint8_t>(bytes).first(stallAt));
  ASSERT_TRUE(WaitUntil([&] { return peer->unread() == 0; }));

  RecorderRescue rescue([&] { peer->Feed(std::span<const uint8_t>(bytes).subspan(stallAt)); });
  PrintToPdf();
  PressPrint();
  EXPECT_FALSE(rescue.Finish()) << "printing waited for the recorder";

  PrintedImage page;
  ASSERT_TRUE(ReadPrintedImage(pdfPath, &page));
  ASSERT_EQ(page.rgb.size(), kWidth * kHeight * 3);
  const QRgb want = Expected(first[static_cast<std::size_t>(100 * kWidth + 100)]);
  const qsizetype at = (static_cast<qsizetype>(100) * kWidth + 100) * 3;
  EXPECT_EQ(qRgb(static_cast<uint8_t>(page.rgb[at]), static_cast<uint8_t>(page.rgb[at + 1]),
                 static_cast<uint8_t>(page.rgb[at + 2])),
            want)
      << "the page shows the picture of the moment of the click";
}

}  // namespace
}  // namespace remote_display::test
