#pragma once
// Printing the recorder's picture: the rectangle of the last frame update, scaled from
// screen to printer resolution and enlarged by half, fitted to the printable area, on
// one page. Frame updates wait while a job runs, the print dialog included, so the
// page shows the picture as it was when the button was pressed.

#include <functional>

class QPrinter;

namespace remote_display {

class RemoteDisplaySession;

// The platform's full print dialog (choosing a selection hidden, no owner window).
// False when the user cancels.
bool ShowPlatformPrintDialog(QPrinter& printer);

// How a print job ended. The control itself tells the user nothing either way; hosts
// that run unattended report a failed job.
enum class PrintOutcome {
  kPrinted,
  kCancelled,  // the print dialog was cancelled (or there is none)
  kFailed,     // the printer could not start, draw or end the document
};

// Runs one print job: `printDialog` sets the printer up (or cancels); then the page is
// drawn and the document ended, or aborted when the printer reports an error.
PrintOutcome PrintScreen(RemoteDisplaySession& session, const std::function<bool(QPrinter&)>& printDialog);

}  // namespace remote_display
