/*
 * Prints the last updated rectangle of a session's screen image as a single page. PrintScreen
 * takes the frame lock, gets a printer context from the callback, measures screen and printer,
 * computes the destination rectangle and stretches the pixels onto it. ShowPlatformPrintDialog can
 * serve as that callback. The context belongs to the job from the moment the callback returns it.
 */
#include "remote_display/win32_dialog/screen_printer.h"

#include <windows.h>
#include <commdlg.h>

#include <vector>

#include "platform/trace.h"
#include "remote_display/session/print_layout.h"
#include "remote_display/session/remote_display_session.h"
#include "remote_display/win32_dialog/rgb565_bitmap.h"

namespace remote_display::win32_dialog {

namespace {

// The desktop's resolution, which the picture's pixels are shown at.
void ScreenResolution(PrintMeasures* measures) {
  // A null window asks for the context of the whole screen, which goes back through ReleaseDC, not
  // DeleteDC.
  HDC screen = GetDC(nullptr);
  if (!screen) return;  // the defaults (96 pixels per inch) stand
  measures->screenDpiX = GetDeviceCaps(screen, LOGPIXELSX);
  measures->screenDpiY = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
}

void PrinterMeasures(HDC printer, PrintMeasures* measures) {
  measures->printableWidth = GetDeviceCaps(printer, HORZRES);
  measures->printableHeight = GetDeviceCaps(printer, VERTRES);
  measures->printerDpiX = GetDeviceCaps(printer, LOGPIXELSX);
  measures->printerDpiY = GetDeviceCaps(printer, LOGPIXELSY);
  // The physical offsets are the unprintable margin between the paper's edge and the printable
  // area, in printer pixels like the sizes above.
  measures->offsetX = GetDeviceCaps(printer, PHYSICALOFFSETX);
  measures->offsetY = GetDeviceCaps(printer, PHYSICALOFFSETY);
}

// Stretches the source rectangle of the screen image onto the destination, pixels
// copied (no blending: a printed picture should match the screen's).
void StretchPicture(HDC printer, const ScreenImage& image, const Rect& source,
                    const PrintDestination& destination) {
  const Rect clipped = image.Clip(source);
  if (clipped.empty()) return;
  // DIB rows end on a 32-bit boundary, so an odd width gets one pixel of padding: 5 pixels wide
  // gives a stride of 6 (12 bytes), and 6 stays 6. The buffer, CopyRect and the bitmap header must
  // agree on this, or the rows shear.
  const std::size_t stride = Rgb565RowPixels(clipped.width());
  std::vector<uint16_t> pixels(stride * static_cast<std::size_t>(clipped.height()));
  image.CopyRect(clipped, pixels.data(), stride);
  const Rgb565BitmapInfo info(clipped.width(), clipped.height());
  SetStretchBltMode(printer, COLORONCOLOR);
  if (StretchDIBits(printer, destination.left, destination.top, destination.width(), destination.height(), 0, 0,
                    clipped.width(), clipped.height(), pixels.data(), info.get(), DIB_RGB_COLORS,
                    SRCCOPY) == 0)
    RL_TRACE(platform::TraceChannel::kVistorel, "the picture could not be stretched onto the printer");
}

}  // namespace

void* ShowPlatformPrintDialog() {
  PRINTDLGW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = nullptr;
  dialog.Flags = PD_RETURNDC | PD_NOSELECTION | PD_USEDEVMODECOPIESANDCOLLATE;
  const BOOL chosen = PrintDlgW(&dialog);
  // PrintDlgW allocates both blocks and leaves them to the caller, so they are freed whether or
  // not a printer was chosen.
  if (dialog.hDevMode) GlobalFree(dialog.hDevMode);
  if (dialog.hDevNames) GlobalFree(dialog.hDevNames);
  if (!chosen) {
    // Cancelled, or no printer (PDERR_NODEFAULTPRN): either way nothing is printed.
    RL_TRACE(platform::TraceChannel::kVistorel, "print dialog closed without a printer, error %lu",
             static_cast<unsigned long>(CommDlgExtendedError()));
    if (dialog.hDC) DeleteDC(dialog.hDC);
    return nullptr;
  }
  return dialog.hDC;
}

void PrintScreen(RemoteDisplaySession& session, const std::function<void*()>& printDialog) {
  // Held for the whole job, the dialog included: the worker waits at its next update.
  RemoteDisplaySession::FrameLock frames = session.LockFrames();
  HDC printer = printDialog ? static_cast<HDC>(printDialog()) : nullptr;
  if (!printer) return;

  // With MM_TEXT one logical unit is one device pixel, the unit GetDeviceCaps reports, so the
  // computed destination needs no conversion.
  const int previousMapMode = SetMapMode(printer, MM_TEXT);
  DOCINFOW document{};
  document.cbSize = sizeof document;
  document.lpszDocName = L"";
  if (StartDocW(printer, &document) <= 0)
    RL_TRACE(platform::TraceChannel::kVistorel, "the printer did not start a document");
  StartPage(printer);

  PrintMeasures measures;
  ScreenResolution(&measures);
  PrinterMeasures(printer, &measures);

  // Rectangle and image are read under the same frame lock, so they belong together.
  const FrameHeader header = frames.lastFrameHeader();
  const Rect source{header.left, header.top, header.right, header.bottom};
  const PrintDestination destination = ComputePrintDestination(measures, source.width(), source.height());

  std::shared_ptr<const ScreenImage> image = frames.image();
  if (image && !destination.empty()) StretchPicture(printer, *image, source, destination);

  // The dotted focus rectangle from (ox, oy) to (R, B).
  if (!destination.empty()) {
    // Drawn after the picture so that it lies on top, and drawn even when there is no image.
    const RECT frame{destination.left, destination.top, destination.right, destination.bottom};
    DrawFocusRect(printer, &frame);
  }

  // EndDoc is only for a page that ended well; otherwise AbortDoc drops the job.
  if (EndPage(printer) > 0) {
    EndDoc(printer);
  } else {
    AbortDoc(printer);
    RL_TRACE(platform::TraceChannel::kVistorel, "print job aborted");
  }
  if (previousMapMode != 0) SetMapMode(printer, previousMapMode);
  DeleteDC(printer);
}

}  // namespace remote_display::win32_dialog
