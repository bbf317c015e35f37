#include "remote_display/viewer/screen_printer.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>

#include "platform/trace.h"
#include "remote_display/session/remote_display_session.h"
#include "remote_display/session/print_layout.h"

namespace remote_display {

namespace {

// The desktop's resolution, which the picture's pixels are shown at.
void ScreenResolution(PrintMeasures* measures) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;  // the defaults (96 pixels per inch) stand
  measures->screenDpiX = static_cast<int32_t>(screen->logicalDotsPerInchX());
  measures->screenDpiY = static_cast<int32_t>(screen->logicalDotsPerInchY());
}

// The printer's measures in its own pixels. The painter's origin is the printable
// area's corner; the offsets are that corner's distance from the paper's.
void PrinterMeasures(QPrinter& printer, PrintMeasures* measures) {
  const QRectF paper = printer.paperRect(QPrinter::DevicePixel);
  const QRectF page = printer.pageRect(QPrinter::DevicePixel);
  measures->printerDpiX = printer.logicalDpiX();
  measures->printerDpiY = printer.logicalDpiY();
  measures->printableWidth = printer.width();
  measures->printableHeight = printer.height();
  measures->offsetX = static_cast<int32_t>(page.left() - paper.left());
  measures->offsetY = static_cast<int32_t>(page.top() - paper.top());
}

// The source rectangle of the screen image as a 16-bit picture, or a null image when
// there is nothing to print.
QImage SourcePicture(const ScreenImage* image, const Rect& source) {
  if (!image) return QImage();
  const Rect clipped = image->Clip(source);
  if (clipped.empty()) return QImage();
  QImage picture(clipped.width(), clipped.height(), QImage::Format_RGB16);
  if (picture.isNull()) return QImage();
  image->CopyRect(clipped, reinterpret_cast<uint16_t*>(picture.bits()),
                  static_cast<std::size_t>(picture.bytesPerLine()) / sizeof(uint16_t));
  return picture;
}

}  // namespace

bool ShowPlatformPrintDialog(QPrinter& printer) {
  QPrintDialog dialog(&printer, nullptr);
  dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
  return dialog.exec() == QDialog::Accepted;
}

PrintOutcome PrintScreen(RemoteDisplaySession& session, const std::function<bool(QPrinter&)>& printDialog) {
  // Held for the whole job, the dialog included: the worker waits at its next update.
  RemoteDisplaySession::FrameLock frames = session.LockFrames();

  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(QString());
  if (!printDialog || !printDialog(printer)) return PrintOutcome::kCancelled;

  QPainter painter;
  if (!painter.begin(&printer)) {
    RL_TRACE(platform::TraceChannel::kVistorel, "the printer could not start a document");
    return PrintOutcome::kFailed;
  }
  // Lossless: Qt would otherwise put the picture into a PDF as JPEG.
  painter.setRenderHint(QPainter::LosslessImageRendering, true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);

  PrintMeasures measures;
  ScreenResolution(&measures);
  PrinterMeasures(printer, &measures);

  const FrameHeader header = frames.lastFrameHeader();
  const Rect source{header.left, header.top, header.right, header.bottom};
  const PrintDestination destination =
      ComputePrintDestination(measures, source.width(), source.height());

  std::shared_ptr<const ScreenImage> image = frames.image();
  const QImage picture = SourcePicture(image.get(), source);
  if (!picture.isNull() && !destination.empty()) {
    painter.drawImage(QRect(destination.left, destination.top, destination.width(), destination.height()),
                      picture);
  }

  // The dotted focus rectangle from (ox, oy) to (R, B), right and bottom exclusive.
  if (!destination.empty()) {
    QPen dotted(Qt::black, 0, Qt::DotLine);
    painter.setPen(dotted);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(destination.left, destination.top, destination.width() - 1,
                           destination.height() - 1));
  }

  // Ending the painter ends the page and the document together; a printer that has
  // already failed gets its job aborted instead.
  if (printer.printerState() == QPrinter::Error) {
    printer.abort();
    painter.end();
    RL_TRACE(platform::TraceChannel::kVistorel, "print job aborted");
    return PrintOutcome::kFailed;
  }
  if (!painter.end()) {
    RL_TRACE(platform::TraceChannel::kVistorel, "the print job could not be ended");
    return PrintOutcome::kFailed;
  }
  return PrintOutcome::kPrinted;
}

}  // namespace remote_display
