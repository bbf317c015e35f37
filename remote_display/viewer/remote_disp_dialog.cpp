#include "remote_display/viewer/remote_disp_dialog.h"

#include <QEvent>
#include <algorithm>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "remote_display/secure_start/vistorel_secure_channel.h"
#include "remote_display/session/status_texts.h"
#include "remote_display/viewer/dialog_window.h"
#include "remote_display/viewer/dispatch_receiver.h"
#include "remote_display/viewer/screen_printer.h"
#include "remote_display/viewer/virtual_keys.h"

namespace remote_display {

namespace {

// The dialog template's size before a session sets the real one: 183 × 75 dialog
// units of an 8-point font.
constexpr int kTemplateWidth = 275;
constexpr int kTemplateHeight = 122;

const QColor kWhite(255, 255, 255);

QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QColor ToQColor(Rgb colour) { return QColor(colour.red, colour.green, colour.blue); }

QRect ToQRect(const ControlRect& r) { return QRect(r.left, r.top, r.width(), r.height()); }
QRect ToQRect(const Rect& r) { return QRect(r.left, r.top, r.width(), r.height()); }

// Static texts and the dialog answer with a white background.
void PaintWhite(QWidget& widget) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Window, kWhite);
  widget.setPalette(palette);
  widget.setAutoFillBackground(true);
}

void DefaultMessageBox(QWidget* owner, const QString& text, const QString& caption) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
  box.exec();
}

}  // namespace

CRemoteDispDialog::CRemoteDispDialog()
    : messageBox_(DefaultMessageBox),
      printDialog_(ShowPlatformPrintDialog),
      dispatcher_(std::make_unique<DispatchReceiver>([this]() { DispatchNow(); })),
      sessionTimer_(std::make_unique<QTimer>()),
      // Every session tries TLS first and falls back to a plain connection.
      core_(*this, VistorelSecureChannelFactory()) {
  // A coarse timer may move its deadline by seconds, which would blur the time-out's
  // restarts.
  sessionTimer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(sessionTimer_.get(), &QTimer::timeout, dispatcher_.get(),
                   [this]() { core_.session().OnSessionTimer(); });
}

CRemoteDispDialog::~CRemoteDispDialog() {
  // The window normally goes first, with the control's window; a dialog destroyed while
  // its window still exists stops the session here and leaves the window inert.
  if (window_) {
    DialogWindow* window = window_;
    window_ = nullptr;
    core_.StopSession();
    delete window;
  }
}

QWidget* CRemoteDispDialog::Create(QWidget* parent) {
  if (window_) return window_;
  window_ = new DialogWindow(*this, parent);
  PaintWhite(*window_);
  window_->setGeometry(0, 0, kTemplateWidth, kTemplateHeight);
  if (core_.startPending()) ResizeToScreen();
  window_->show();
  return window_;
}

QWidget* CRemoteDispDialog::window() const { return window_; }

void CRemoteDispDialog::SetStartPending() {
  core_.SetStartPending();
  // The next paint starts the session; ask for one rather than wait for the platform.
  if (window_) window_->update();
}

void CRemoteDispDialog::ResizeToScreen() {
  if (window_) window_->resize(DialogWidth(core_.width()), DialogHeight(core_.height()));
}

void CRemoteDispDialog::SetMessageBox(MessageBoxFunction function) {
  messageBox_ = function ? std::move(function) : MessageBoxFunction(DefaultMessageBox);
}

void CRemoteDispDialog::SetPrintDialog(PrintDialogFunction function) {
  printDialog_ = function ? std::move(function) : PrintDialogFunction(ShowPlatformPrintDialog);
}

QWidget* CRemoteDispDialog::Control(ControlId id) const {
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

void CRemoteDispDialog::OnPaint(QWidget& window, const QPaintEvent& event) {
  if (core_.startPending() && window_) {
    core_.ClearStartPending();
    // Child widgets are not created inside a paint, which Qt does not allow to change
    // the widget tree; the start runs as soon as this paint is over.
    QMetaObject::invokeMethod(dispatcher_.get(), [this]() { FirstPaintStart(); },
                              Qt::QueuedConnection);
  }
  OnPaintView(window, event);
}

void CRemoteDispDialog::FirstPaintStart() {
  if (!window_) {
    core_.SetStartPending();
    return;
  }
  core_.StartNetwork();
  ResizeToScreen();
  CreateChildControls();

  // The surface starts white, as the picture area is before the first update. It is
  // 32-bit so that the cover's colours come out exact; the 16-bit scratch image takes
  // the screen image's pixels as they are.
  surface_ = QImage(std::max(core_.width(), 1), std::max(core_.height(), 1), QImage::Format_RGB32);
  surface_.fill(kWhite);
  scratch_ = QImage(surface_.size(), QImage::Format_RGB16);
  dirty_ = QRegion();
  core_.StartSession();
}

void CRemoteDispDialog::CreateChildControls() {
  // A session started again on the same window replaces the controls of the last one.
  DestroyChildControls();
  for (const ChildControlRow& row : ChildControlLayout(core_.width(), core_.height())) {
    QWidget* widget = nullptr;
    switch (row.id) {
      case ControlId::kStatus:
        m_status = new QLabel(ToQString(kStatusConnecting), window_);
        m_status->setWordWrap(true);
        widget = m_status;
        core_.ResetStatusText(kStatusConnecting);
        break;
      case ControlId::kBtnControl:
        m_btnControl = new QPushButton(ToQString(kTakeControl), window_);
        QObject::connect(m_btnControl, &QPushButton::clicked, dispatcher_.get(),
                         [this]() { core_.OnControlButton(); });
        widget = m_btnControl;
        break;
      case ControlId::kBtnPrint:
        m_btnPrint = new QPushButton(ToQString(kPrintButton), window_);
        QObject::connect(m_btnPrint, &QPushButton::clicked, dispatcher_.get(),
                         [this]() { OnPrintButton(); });
        widget = m_btnPrint;
        break;
      case ControlId::kVersion:
        m_version = new QLabel(QString::fromLatin1(RemoteDisplayVersion.data(),
                                                   static_cast<qsizetype>(RemoteDisplayVersion.size())),
                               window_);
        widget = m_version;
        break;
      case ControlId::kLabelUserName:
        m_labelUserName = new QLabel(ToQString(kUserNameLabel), window_);
        widget = m_labelUserName;
        break;
      case ControlId::kEditUserName:
        m_editUserName = new QLineEdit(window_);
        widget = m_editUserName;
        break;
      case ControlId::kLabelPassword:
        m_labelPassword = new QLabel(ToQString(kPasswordLabel), window_);
        widget = m_labelPassword;
        break;
      case ControlId::kEditPassword:
        m_editPassword = new QLineEdit(window_);
        m_editPassword->setEchoMode(QLineEdit::Password);
        widget = m_editPassword;
        break;
    }
    if (!widget) continue;
    widget->setProperty("controlId", static_cast<int>(row.id));
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      PaintWhite(*label);
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->setMaxLength(row.maxLength);
    // Buttons take the focus when clicked but are not tab stops.
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
      button->setFocusPolicy(Qt::ClickFocus);
      button->setAutoDefault(false);
    }
    widget->setGeometry(ToQRect(row.rect));
    widget->setEnabled(row.enabled);
    widget->show();
  }
  // The worker enables it once the recorder admits the viewer.
  m_btnControl->setEnabled(false);
}

void CRemoteDispDialog::DestroyChildControls() {
  for (QWidget* widget : {static_cast<QWidget*>(m_status), static_cast<QWidget*>(m_btnControl),
                          static_cast<QWidget*>(m_btnPrint), static_cast<QWidget*>(m_version),
                          static_cast<QWidget*>(m_labelUserName), static_cast<QWidget*>(m_editUserName),
                          static_cast<QWidget*>(m_labelPassword), static_cast<QWidget*>(m_editPassword)}) {
    delete widget;
  }
}

void CRemoteDispDialog::OnWindowDestroyed() {
  // The held keys go up while the connection is still open; then the stop sequence,
  // while the child controls still exist.
  core_.StopSession();
  dirty_ = QRegion();
  window_ = nullptr;
}

void CRemoteDispDialog::DispatchNow() {
  core_.session().DispatchViewEvents();
  FlushDrawing();
}

void CRemoteDispDialog::FlushDrawing() {
  if (dirty_.isEmpty()) return;
  QRegion region = dirty_;
  dirty_ = QRegion();
  DialogWindow* window = window_;
  if (window == nullptr || !window->isVisible()) return;
  // Painted now, limited to what the updates touched, from the surface as it stands
  // (the cover included).
  paintingUpdates_ = true;
  window->repaint(region);
  paintingUpdates_ = false;
}

void CRemoteDispDialog::OnPaintView(QWidget& window, const QPaintEvent& event) {
  QPainter painter(&window);
  if (paintingUpdates_) {
    painter.drawImage(QPoint(0, 0), surface_);
    return;
  }
  // Any other repaint copies the whole screen image, without the secure-zone cover,
  // which the next update draws again.
  std::shared_ptr<const ScreenImage> image = core_.session().CurrentImage();
  if (surface_.isNull()) return;
  if (!image) {
    surface_.fill(kWhite);
    return;  // the picture area stays in the white background
  }
  const QRect area = event.region().boundingRect().intersected(surface_.rect());
  if (area.isEmpty()) return;
  CopyToSurface(*image, area);
  painter.drawImage(area.topLeft(), surface_, area);
}

void CRemoteDispDialog::CopyToSurface(const ScreenImage& image, const QRect& area) {
  const Rect source{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
  const std::size_t stride = static_cast<std::size_t>(scratch_.bytesPerLine()) / sizeof(uint16_t);
  uint16_t* origin = reinterpret_cast<uint16_t*>(scratch_.bits()) +
                     static_cast<std::size_t>(source.top) * stride + static_cast<std::size_t>(source.left);
  image.CopyRect(source, origin, stride);
  QPainter painter(&surface_);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(area.topLeft(), scratch_, area);
}

void CRemoteDispDialog::OnKeyDown(const QKeyEvent& event) {
  const uint16_t virtualKey =
      VirtualKeyForQtKey(event.key(), event.modifiers().testFlag(Qt::KeypadModifier));
  if (virtualKey == 0) {
    SetFocusToDialog();
    return;
  }
  core_.OnKeyDown(virtualKey);
}

void CRemoteDispDialog::OnKeyUp(const QKeyEvent& event) {
  // A held key repeats its press only, as the recorder expects; some platforms report
  // a release before every repeated press.
  if (event.isAutoRepeat()) return;
  const uint16_t virtualKey =
      VirtualKeyForQtKey(event.key(), event.modifiers().testFlag(Qt::KeypadModifier));
  if (virtualKey == 0) {
    SetFocusToDialog();
    return;
  }
  core_.OnKeyUp(virtualKey);
}

void CRemoteDispDialog::OnFocusLost() { core_.ReleaseHeldKeys(); }

void CRemoteDispDialog::OnLeftButtonDown(int32_t x, int32_t y) { core_.session().OnLeftButtonDown(x, y); }
void CRemoteDispDialog::OnLeftButtonUp(int32_t x, int32_t y) { core_.session().OnLeftButtonUp(x, y); }
void CRemoteDispDialog::OnLeftButtonDoubleClick(int32_t x, int32_t y) {
  core_.session().OnLeftButtonDoubleClick(x, y);
}

PrintOutcome CRemoteDispDialog::OnPrintButton() { return PrintScreen(core_.session(), printDialog_); }

// SessionView.

void CRemoteDispDialog::RequestDispatch() {
  // Worker thread: only posts. The call runs on the dialog's thread.
  dispatcher_->Post();
}

void CRemoteDispDialog::SetStatusText(std::u16string_view text) {
  if (m_status) m_status->setText(ToQString(text));
  core_.StatusTextShown(text);
}

void CRemoteDispDialog::SetControlButtonText(std::u16string_view text) {
  if (m_btnControl) m_btnControl->setText(ToQString(text));
}

void CRemoteDispDialog::EnableControlButton(bool enabled) {
  if (m_btnControl) m_btnControl->setEnabled(enabled);
}

void CRemoteDispDialog::EnableCredentialBoxes(bool enabled) {
  if (m_editUserName) m_editUserName->setEnabled(enabled);
  if (m_editPassword) m_editPassword->setEnabled(enabled);
}

void CRemoteDispDialog::DrawImageRect(const ScreenImage& image, const Rect& rect) {
  if (surface_.isNull() || rect.empty()) return;
  const QRect target = ToQRect(rect).intersected(surface_.rect());
  if (target.isEmpty()) return;
  CopyToSurface(image, target);
  dirty_ += target;
}

void CRemoteDispDialog::FillRectWithText(const Rect& rect, Rgb fill, std::u16string_view text,
                                         Rgb textColour, Rgb textBackground) {
  if (surface_.isNull()) return;
  const QRect target = ToQRect(rect);
  QPainter painter(&surface_);
  painter.fillRect(target, ToQColor(fill));
  painter.setPen(ToQColor(textColour));
  painter.setBackgroundMode(Qt::OpaqueMode);
  painter.setBackground(ToQColor(textBackground));
  if (window_) painter.setFont(window_->font());
  painter.drawText(target, Qt::AlignCenter | Qt::TextSingleLine, ToQString(text));
  painter.end();
  dirty_ += target.intersected(surface_.rect());
}

void CRemoteDispDialog::ArmSessionTimer(uint32_t intervalMs) {
  sessionTimer_->start(static_cast<int>(std::min<uint32_t>(intervalMs, INT32_MAX)));
}

void CRemoteDispDialog::KillSessionTimer() { sessionTimer_->stop(); }

int CRemoteDispDialog::sessionTimerRemainingMs() const {
  return sessionTimer_->isActive() ? sessionTimer_->remainingTime() : -1;
}

void CRemoteDispDialog::ShowModalMessage(std::u16string_view text, std::u16string_view caption) {
  messageBox_(window_, ToQString(text), ToQString(caption));
}

void CRemoteDispDialog::CloseHostWindow() {
  DialogWindow* window = window_;
  if (window == nullptr) return;
  // From the dialog's parent up through parents (and the parents that own top-level
  // windows) to the last one: the host's top-level window.
  QWidget* topLevel = nullptr;
  for (QWidget* current = window->parentWidget(); current; current = current->parentWidget())
    topLevel = current;
  if (!topLevel) return;
  // Posted, as a click on its close box would be: the host decides in its close handler.
  QPointer<QWidget> target(topLevel);
  QMetaObject::invokeMethod(topLevel, [target]() {
    if (target) target->close();
  }, Qt::QueuedConnection);
}

std::u16string CRemoteDispDialog::UserNameText() {
  return m_editUserName ? m_editUserName->text().toStdU16String() : std::u16string();
}

std::u16string CRemoteDispDialog::PasswordText() {
  return m_editPassword ? m_editPassword->text().toStdU16String() : std::u16string();
}

void CRemoteDispDialog::ClearCredentialBoxes() {
  if (m_editUserName) m_editUserName->clear();
  if (m_editPassword) m_editPassword->clear();
}

void CRemoteDispDialog::SetFocusToDialog() {
  if (core_.releasingHeldKeys()) return;
  if (window_) window_->setFocus(Qt::MouseFocusReason);
}

void CRemoteDispDialog::OnSessionEndReport(const SessionEndReport& report) {
  core_.OnSessionEndReport(report);
}

}  // namespace remote_display
