/*
 * Runs the viewer's dialog as a native child window: the dialog procedure finds the object through
 * the window's DWLP_USER slot and hands messages to HandleMessage, which passes input, timer ticks
 * and wake-ups to the session held by core_. A requested start is only marked as pending; the next
 * WM_PAINT starts the network, builds the child controls and then starts the session, in that
 * order. The session answers through the SessionView methods near the end, while its worker thread
 * asks for attention with a posted message. Destroying the window stops the session before the
 * stored handles are cleared.
 */
#include "remote_display/win32_dialog/remote_disp_dialog.h"

#include <windows.h>

#include <algorithm>

#include "platform/time.h"
#include "platform/trace.h"
#include "remote_display/session/status_texts.h"
#include "remote_display/win32_dialog/dialog_template.h"
#include "remote_display/win32_dialog/rgb565_bitmap.h"
#include "remote_display/win32_dialog/screen_printer.h"
#include "remote_display/win32_dialog/default_secure_channel.h"

namespace remote_display {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 texts pass to the wide API as they are");

// The worker's wake-up, posted to the dialog window.
constexpr UINT kDispatchMessage = WM_APP + 1;
// Timer 1 of the dialog: the session time-out.
constexpr UINT_PTR kSessionTimerId = 1;

constexpr COLORREF kWhite = RGB(255, 255, 255);

HWND H(WindowHandle handle) { return static_cast<HWND>(handle); }

// Copies code unit by code unit, so a surrogate pair stays two units and nothing is converted.
std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// Returns an empty string for a missing window or an empty text. The reported length leaves out
// the terminator, so 5 characters need a buffer of 6; the result is cut to the count really
// copied, which drops the terminator again.
std::u16string WindowText(WindowHandle window) {
  if (!window) return {};
  const int length = GetWindowTextLengthW(H(window));
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(H(window), text.data(), length + 1);
  return std::u16string(text.begin(), text.begin() + std::max(copied, 0));
}

COLORREF ToColorRef(Rgb colour) { return RGB(colour.red, colour.green, colour.blue); }

// Looks the module up by an address inside it, which gives the right handle whether this code is
// linked into a program or a DLL. The reference count stays unchanged, so callers have nothing to
// release.
HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

void DefaultMessageBox(WindowHandle owner, std::u16string_view text, std::u16string_view caption) {
  MessageBoxW(H(owner), Wide(text).c_str(), Wide(caption).c_str(), MB_OK);
}

// Create passes the object as the creation parameter, which arrives as lParam of WM_INITDIALOG and
// is kept in DWLP_USER for the messages after it.
INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrW(window, DWLP_USER, lParam);
  auto* dialog = reinterpret_cast<CRemoteDispDialog*>(GetWindowLongPtrW(window, DWLP_USER));
  // Messages sent before WM_INITDIALOG or after WM_DESTROY find an empty slot and get the default
  // handling.
  if (!dialog) return FALSE;
  intptr_t result = 0;
  const bool handled = dialog->HandleMessage(window, message, wParam, lParam, &result);
  if (message == WM_DESTROY) SetWindowLongPtrW(window, DWLP_USER, 0);
  if (!handled) return FALSE;
  switch (message) {
    // These answer through the procedure's return value.
    case WM_INITDIALOG:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
      return static_cast<INT_PTR>(result);
    default:
      // For other messages the dialog manager takes the result from this slot; the TRUE returned
      // only says that the message was handled.
      SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
      return TRUE;
  }
}

}  // namespace

CRemoteDispDialog::CRemoteDispDialog()
    : messageBox_(DefaultMessageBox),
      printDialog_(win32_dialog::ShowPlatformPrintDialog),
      // Every session tries the secure channel first and falls back to a plain connection.
      core_(*this, win32_dialog::DefaultSecureChannelFactory()) {}

CRemoteDispDialog::~CRemoteDispDialog() {
  // The window normally goes first, with the control's window; a dialog destroyed while
  // its window still exists stops the session here and leaves the window inert.
  if (window_) {
    HWND window = H(window_);
    // Emptied before DestroyWindow, so the WM_DESTROY it sends cannot call into an object that is
    // being destroyed. The stop sequence that message would have run follows here instead.
    SetWindowLongPtrW(window, DWLP_USER, 0);
    core_.StopSession();
    dispatchTarget_.store(nullptr);
    window_ = nullptr;
    DestroyWindow(window);
  }
  // Deleted only after the window is gone, since the window paints its background with them.
  if (m_brushDialog) DeleteObject(static_cast<HBRUSH>(m_brushDialog));
  if (m_brushStatic) DeleteObject(static_cast<HBRUSH>(m_brushStatic));
}

// A second call returns the existing window. The window_ returned at the end was set by the
// WM_INITDIALOG handler, which runs inside the CreateDialogIndirectParamW call.
WindowHandle CRemoteDispDialog::Create(WindowHandle parent) {
  if (window_) return window_;
  const std::vector<uint16_t> dialogTemplate = win32_dialog::BuildDialogTemplate();
  HWND window = CreateDialogIndirectParamW(ThisModule(), reinterpret_cast<LPCDLGTEMPLATEW>(dialogTemplate.data()),
                                           H(parent), DialogProcedure, reinterpret_cast<LPARAM>(this));
  if (!window) {
    RL_TRACE(platform::TraceChannel::kVistorel, "the dialog window could not be made, error %lu",
             static_cast<unsigned long>(GetLastError()));
    return nullptr;
  }
  // A start requested before the window existed could not resize it, so the size is applied now.
  if (core_.startPending()) ResizeToScreen();
  return window_;
}

void CRemoteDispDialog::SetStartPending() {
  core_.SetStartPending();
  // The next paint starts the session; ask for one rather than wait for the platform.
  if (window_) InvalidateRect(H(window_), nullptr, TRUE);
}

// Changes the size only; position, stacking order and activation stay as they are. Without a
// window it does nothing, and Create makes up for it while a start is pending.
void CRemoteDispDialog::ResizeToScreen() {
  if (window_)
    SetWindowPos(H(window_), nullptr, 0, 0, DialogWidth(core_.width()), DialogHeight(core_.height()),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// An empty function restores the platform's message box, so messageBox_ can be called without a
// check.
void CRemoteDispDialog::SetMessageBox(MessageBoxFunction function) {
  messageBox_ = function ? std::move(function) : MessageBoxFunction(DefaultMessageBox);
}

void CRemoteDispDialog::SetPrintDialog(PrintDialogFunction function) {
  printDialog_ = function ? std::move(function) : PrintDialogFunction(win32_dialog::ShowPlatformPrintDialog);
}

// Gives null for a control that has not been made yet, could not be made, or went away with the
// window.
WindowHandle CRemoteDispDialog::Control(ControlId id) const {
  switch (id) {
    case ControlId::kStatus: return m_status;
    case ControlId::kLabelUserName: return m_labelUserName;
    case ControlId::kEditUserName: return m_editUserName;
    case ControlId::kLabelPassword: return m_labelPassword;
    case ControlId::kEditPassword: return m_editPassword;
    case ControlId::kBtnControl: return m_btnControl;
    case ControlId::kBtnPrint: return m_btnPrint;
    case ControlId::kVersion: return m_version;
  }
  return nullptr;
}

// Returning false leaves the message to the dialog manager's default handling. Handlers that need
// a particular answer write it to *result; for the rest the caller's initial 0 stands.
bool CRemoteDispDialog::HandleMessage(WindowHandle window, uint32_t message, uintptr_t wParam,
                                      intptr_t lParam, intptr_t* result) {
  // Mouse positions are signed 16-bit values in client coordinates: a low word of 0xFFFF means -1,
  // one pixel left of the window, not 65535.
  const auto x = static_cast<int32_t>(static_cast<int16_t>(LOWORD(lParam)));
  const auto y = static_cast<int32_t>(static_cast<int16_t>(HIWORD(lParam)));
  switch (message) {
    case WM_INITDIALOG:
      window_ = window;
      dispatchTarget_.store(window);
      ShowWindow(H(window), SW_SHOWNORMAL);
      *result = TRUE;  // the platform sets the default focus
      return true;
    case WM_PAINT:
      // The start comes before the painting, so the controls exist and the window has its new size
      // when OnPaint runs.
      if (core_.startPending() && window_) FirstPaintStart();
      OnPaint();
      return true;
    case kDispatchMessage:
      // Cleared before the events are dispatched: a request that arrives meanwhile then posts a
      // new wake-up. Clearing it afterwards could swallow that request and leave its events
      // waiting.
      dispatchPosted_.store(false);
      core_.session().DispatchViewEvents();
      return true;
    case WM_COMMAND:
      // Other notifications, such as those the edit boxes send while the user types, go to the
      // default handling.
      if (HIWORD(wParam) != BN_CLICKED) return false;
      if (LOWORD(wParam) == static_cast<WORD>(ControlId::kBtnControl)) {
        core_.OnControlButton();
        return true;
      }
      if (LOWORD(wParam) == static_cast<WORD>(ControlId::kBtnPrint)) {
        OnPrintButton();
        return true;
      }
      return false;
    case WM_TIMER:
      // Only timer 1 exists. The platform's timer repeats: its next count starts now.
      timerArmedAt_ = platform::TickCount64();
      core_.session().OnSessionTimer();
      return true;
    case WM_DESTROY:
      OnWindowDestroyed();
      return true;
    case WM_SETFOCUS:
      // The dialog manager would pass the focus on to the first edit box; the view
      // keeps it when the dialog itself was asked to take it.
      return focusingDialog_;
    case WM_GETDLGCODE:
      // Keys reach the view rather than move the focus; Tab too while in control.
      *result = DLGC_WANTARROWS | DLGC_WANTCHARS | (core_.session().controlMode() ? DLGC_WANTTAB : 0);
      return true;
    case WM_KEYDOWN:
      core_.session().OnKeyDown(static_cast<uint32_t>(wParam));
      return true;
    case WM_KEYUP:
      core_.session().OnKeyUp(static_cast<uint32_t>(wParam));
      return true;
    case WM_LBUTTONDOWN:
      core_.session().OnLeftButtonDown(x, y);
      return true;
    case WM_LBUTTONUP:
      core_.session().OnLeftButtonUp(x, y);
      return true;
    case WM_LBUTTONDBLCLK:
      core_.session().OnLeftButtonDoubleClick(x, y);
      return true;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC: {
      // Each brush is made on first use and kept until the destructor, because the system goes on
      // painting with the handle after this handler returns. The background colour is set as well,
      // so that text cells match the brush.
      void*& brush = message == WM_CTLCOLORDLG ? m_brushDialog : m_brushStatic;
      if (!brush) brush = CreateSolidBrush(kWhite);
      SetBkColor(reinterpret_cast<HDC>(wParam), kWhite);
      *result = reinterpret_cast<intptr_t>(brush);
      return true;
    }
    default:
      return false;
  }
}

void CRemoteDispDialog::FirstPaintStart() {
  // Cleared first, so that a paint caused by the resizing or the new controls cannot start a
  // second session.
  core_.ClearStartPending();
  core_.StartNetwork();
  ResizeToScreen();
  // The controls must exist before the session starts, because the SessionView setters skip
  // missing ones and an early status text would not be shown.
  CreateChildControls();
  // A wake-up lost with an earlier window must not hold this session's back.
  dispatchPosted_.store(false);
  core_.StartSession();
}

void CRemoteDispDialog::CreateChildControls() {
  // A session started again on the same window replaces the controls of the last one.
  for (WindowHandle* control : {&m_status, &m_btnControl, &m_btnPrint, &m_version, &m_labelUserName,
                                &m_editUserName, &m_labelPassword, &m_editPassword}) {
    // The handle is cleared along with the window, so a control that cannot be made again below
    // stays null rather than pointing at a destroyed window.
    if (*control) DestroyWindow(H(*control));
    *control = nullptr;
  }
  const std::wstring version(RemoteDisplayVersion.begin(), RemoteDisplayVersion.end());
  for (const ChildControlRow& row : ChildControlLayout(core_.width(), core_.height())) {
    const wchar_t* className = L"STATIC";
    std::wstring text;
    DWORD style = WS_CHILD | WS_VISIBLE;
    WindowHandle* member = nullptr;
    switch (row.id) {
      case ControlId::kStatus:
        text = Wide(kStatusConnecting);
        // Keeps the core's record of the status text in step with the text the new control is
        // created with.
        core_.ResetStatusText(kStatusConnecting);
        member = &m_status;
        break;
      case ControlId::kBtnControl:
        className = L"BUTTON";
        style |= BS_PUSHBUTTON;
        text = Wide(kTakeControl);
        member = &m_btnControl;
        break;
      case ControlId::kBtnPrint:
        className = L"BUTTON";
        style |= BS_PUSHBUTTON;
        text = Wide(kPrintButton);
        member = &m_btnPrint;
        break;
      case ControlId::kVersion:
        text = version;
        member = &m_version;
        break;
      case ControlId::kLabelUserName:
        text = Wide(kUserNameLabel);
        member = &m_labelUserName;
        break;
      case ControlId::kEditUserName:
        className = L"EDIT";
        style |= WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
        member = &m_editUserName;
        break;
      case ControlId::kLabelPassword:
        text = Wide(kPasswordLabel);
        member = &m_labelPassword;
        break;
      case ControlId::kEditPassword:
        className = L"EDIT";
        style |= WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD;
        member = &m_editPassword;
        break;
    }
    if (!row.enabled) style |= WS_DISABLED;
    // For a child window the menu argument carries the control ID, the same value that WM_COMMAND
    // brings back and HandleMessage compares.
    HWND control = CreateWindowExW(0, className, text.c_str(), style, row.rect.left, row.rect.top,
                                   row.rect.width(), row.rect.height(), H(window_),
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)), ThisModule(), nullptr);
    // A control that fails is left out and its member stays null; the session runs on without it.
    if (!control) {
      RL_TRACE(platform::TraceChannel::kVistorel, "child control %d could not be made",
               static_cast<int>(row.id));
      continue;
    }
    if (row.maxLength > 0) SendMessageW(control, EM_SETLIMITTEXT, static_cast<WPARAM>(row.maxLength), 0);
    *member = control;
  }
  // The worker enables it once the recorder admits the viewer.
  if (m_btnControl) EnableWindow(H(m_btnControl), FALSE);
}

void CRemoteDispDialog::OnWindowDestroyed() {
  // The stop sequence; the child controls still exist while it runs.
  core_.StopSession();
  // From here on the worker's requests find no target and post nothing. The handles below are only
  // cleared, not destroyed, as the system destroys child windows together with their parent.
  dispatchTarget_.store(nullptr);
  timerArmed_ = false;
  window_ = nullptr;
  for (WindowHandle* control : {&m_status, &m_btnControl, &m_btnPrint, &m_version, &m_labelUserName,
                                &m_editUserName, &m_labelPassword, &m_editPassword})
    *control = nullptr;
}

void CRemoteDispDialog::OnPaint() {
  PAINTSTRUCT paint;
  // BeginPaint also marks the window as up to date. It is needed even when there is no image, or
  // WM_PAINT would keep coming.
  HDC dc = BeginPaint(H(window_), &paint);
  if (!dc) return;
  // The whole screen image in one copy, without the secure-zone cover, which the next
  // update draws again. Without an image the picture area keeps the white background.
  std::shared_ptr<const ScreenImage> image = core_.session().CurrentImage();
  if (image) CopyToDevice(dc, *image, Rect{0, 0, image->width(), image->height()});
  EndPaint(H(window_), &paint);
}

// Image and client coordinates are the same here: a rectangle at (16, 32) of the image lands at
// (16, 32) of the window. Parts outside the image are cut off first.
void CRemoteDispDialog::CopyToDevice(DeviceContext dc, const ScreenImage& image, const Rect& rect) {
  const Rect clipped = image.Clip(rect);
  if (clipped.empty()) return;
  // Bitmap rows end on a 4-byte boundary, so at 2 bytes per pixel a row of 5 pixels takes the room
  // of 6. The stride is counted in pixels, as CopyRect expects it.
  const std::size_t stride = win32_dialog::Rgb565RowPixels(clipped.width());
  scratch_.resize(stride * static_cast<std::size_t>(clipped.height()));
  image.CopyRect(clipped, scratch_.data(), stride);
  const win32_dialog::Rgb565BitmapInfo info(clipped.width(), clipped.height());
  // The buffer holds just the clipped rectangle, so the source starts at 0, 0 and only the
  // destination carries the offset.
  SetDIBitsToDevice(static_cast<HDC>(dc), clipped.left, clipped.top, static_cast<DWORD>(clipped.width()),
                    static_cast<DWORD>(clipped.height()), 0, 0, 0, static_cast<UINT>(clipped.height()),
                    scratch_.data(), info.get(), DIB_RGB_COLORS);
}

void CRemoteDispDialog::OnPrintButton() { win32_dialog::PrintScreen(core_.session(), printDialog_); }

// SessionView.

void CRemoteDispDialog::RequestDispatch() {
  // Worker thread: only posts, and only when no wake-up is on its way already.
  if (dispatchPosted_.exchange(true)) return;
  HWND target = H(dispatchTarget_.load());
  // If nothing was posted, the flag must fall back, or later requests would wait for a wake-up
  // that never comes.
  if (!target || !PostMessageW(target, kDispatchMessage, 0, 0)) dispatchPosted_.store(false);
}

void CRemoteDispDialog::SetStatusText(std::u16string_view text) {
  if (m_status) SetWindowTextW(H(m_status), Wide(text).c_str());
  // The core is told even when there is no status control to show the text.
  core_.StatusTextShown(text);
}

void CRemoteDispDialog::SetControlButtonText(std::u16string_view text) {
  if (m_btnControl) SetWindowTextW(H(m_btnControl), Wide(text).c_str());
}

void CRemoteDispDialog::EnableControlButton(bool enabled) {
  if (m_btnControl) EnableWindow(H(m_btnControl), enabled ? TRUE : FALSE);
}

void CRemoteDispDialog::EnableCredentialBoxes(bool enabled) {
  if (m_editUserName) EnableWindow(H(m_editUserName), enabled ? TRUE : FALSE);
  if (m_editPassword) EnableWindow(H(m_editPassword), enabled ? TRUE : FALSE);
}

// Draws straight to the window outside WM_PAINT, so an update appears at once without invalidating
// or erasing anything.
void CRemoteDispDialog::DrawImageRect(const ScreenImage& image, const Rect& rect) {
  if (!window_ || rect.empty()) return;
  HDC dc = GetDC(H(window_));
  if (!dc) return;
  CopyToDevice(dc, image, rect);
  ReleaseDC(H(window_), dc);
}

void CRemoteDispDialog::FillRectWithText(const Rect& rect, Rgb fill, std::u16string_view text,
                                         Rgb textColour, Rgb textBackground) {
  if (!window_) return;
  HDC dc = GetDC(H(window_));
  if (!dc) return;
  RECT area{rect.left, rect.top, rect.right, rect.bottom};
  HBRUSH brush = CreateSolidBrush(ToColorRef(fill));
  // Painted over the window only, not into the screen image, so the next full paint replaces it.
  FillRect(dc, &area, brush);
  DeleteObject(brush);
  SetTextColor(dc, ToColorRef(textColour));
  SetBkColor(dc, ToColorRef(textBackground));
  // In opaque mode the text cells get textBackground, which may differ from the fill around them.
  SetBkMode(dc, OPAQUE);
  const std::wstring wide = Wide(text);
  DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  ReleaseDC(H(window_), dc);
}

void CRemoteDispDialog::ArmSessionTimer(uint32_t intervalMs) {
  if (!window_) return;
  // USER timers take at least USER_TIMER_MINIMUM and at most USER_TIMER_MAXIMUM.
  const UINT interval = std::clamp<UINT>(intervalMs, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  // Setting the same timer ID again replaces the running timer instead of adding one. If that
  // fails, the recorded state stays as it was.
  if (SetTimer(H(window_), kSessionTimerId, interval, nullptr) == 0) return;
  timerArmed_ = true;
  // The clamped value is stored, so the remaining time follows the real timer: a request for 0 ms
  // counts as 10.
  timerInterval_ = interval;
  timerArmedAt_ = platform::TickCount64();
}

void CRemoteDispDialog::KillSessionTimer() {
  if (window_) KillTimer(H(window_), kSessionTimerId);
  timerArmed_ = false;
}

// Returns -1 when no timer is armed and 0 when the time is up but WM_TIMER has not been handled
// yet. With an interval of 30000 ms and 12000 elapsed it gives 18000.
int CRemoteDispDialog::sessionTimerRemainingMs() const {
  if (!timerArmed_) return -1;
  const uint64_t elapsed = platform::TickCount64() - timerArmedAt_;
  return elapsed >= timerInterval_ ? 0 : static_cast<int>(timerInterval_ - elapsed);
}

// The default message box runs its own message loop, so paints, timer ticks and wake-ups can enter
// HandleMessage again before this returns.
void CRemoteDispDialog::ShowModalMessage(std::u16string_view text, std::u16string_view caption) {
  messageBox_(window_, text, caption);
}

void CRemoteDispDialog::CloseHostWindow() {
  if (!window_) return;
  // From the dialog's parent up through parents (and the windows that own top-level
  // ones) to the last: the host's top-level window.
  HWND topLevel = nullptr;
  // With the dialog inside a control window inside a frame, the loop visits the control window,
  // then the frame, and ends with the frame.
  for (HWND current = GetParent(H(window_)); current; current = GetParent(current)) topLevel = current;
  if (!topLevel) return;
  // Posted, as a click on its close box would be: the host decides in its handler.
  PostMessageW(topLevel, WM_SYSCOMMAND, SC_CLOSE, 0);
}

std::u16string CRemoteDispDialog::UserNameText() { return WindowText(m_editUserName); }

std::u16string CRemoteDispDialog::PasswordText() { return WindowText(m_editPassword); }

void CRemoteDispDialog::ClearCredentialBoxes() {
  if (m_editUserName) SetWindowTextW(H(m_editUserName), L"");
  if (m_editPassword) SetWindowTextW(H(m_editPassword), L"");
}

// SetFocus delivers WM_SETFOCUS before it returns, so the flag is set exactly while that handler
// looks at it.
void CRemoteDispDialog::SetFocusToDialog() {
  if (!window_) return;
  focusingDialog_ = true;
  SetFocus(H(window_));
  focusingDialog_ = false;
}

}  // namespace remote_display
