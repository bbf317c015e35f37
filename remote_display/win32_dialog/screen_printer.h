#pragma once
// Printing the recorder's picture with GDI: the rectangle of the last frame update,
// scaled from screen to printer resolution and enlarged by half, fitted to the printable
// area, on one page. Frame updates wait while a job runs, the print dialog included, so
// the page shows the picture as it was when the button was pressed.

#include <functional>

namespace remote_display {

class RemoteDisplaySession;

namespace win32_dialog {

// The platform's full print dialog (choosing a selection hidden, no owner window): the
// chosen printer's device context (an HDC), or null when the user cancels or no printer
// can be used.
void* ShowPlatformPrintDialog();

// Runs one print job on the device context that `printDialog` returns (null: cancelled),
// and deletes that context afterwards.
void PrintScreen(RemoteDisplaySession& session, const std::function<void*()>& printDialog);

}  // namespace win32_dialog
}  // namespace remote_display
