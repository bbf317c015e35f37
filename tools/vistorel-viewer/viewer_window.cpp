/*
 * Wraps the remote display control in a main window and drives its sessions: starting them,
 * showing their state and retrying after a loss. Construction hooks observers and a guard into the
 * control's core, builds the menu and status bar, then starts the first session. From then on, the
 * core's callbacks bring status changes and session ends here, and both refresh the title and
 * status bar from the same state. An end may arm the retry timer, whose timeout starts the next
 * session. The stored end report, the timer and the backoff together decide what the user reads.
 */
#include "viewer_window.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QStatusBar>

#include "remote_display/secure_start/vistorel_secure_channel.h"
#include "remote_display/session/status_texts.h"
#include "timing_scale.h"

namespace vistorel_viewer {

ViewerWindow::ViewerWindow(const ViewerOptions& options, remote_display::SecureChannelFactory secureChannel)
    : options_(options) {
  control_.dialog().core().SetConnectionOptions(options.port, {}, std::move(secureChannel));
  control_.dialog().core().SetStatusObserver([this](const std::u16string&) { OnStatusChanged(); });
  control_.dialog().core().SetSessionEndObserver(
      [this](const remote_display::SessionEndReport& report) { OnSessionEnded(report); });
  control_.dialog().core().SetControlButtonGuard([this]() { return MaySendCredentials(); });
  // No is the default button, and anything but Yes counts as a refusal.
  plainPasswordQuestion_ = [this](const QString& warning) {
    return QMessageBox::question(this, QStringLiteral("Vistorel viewer"),
                                 warning + QStringLiteral(".\n\nSend it anyway?"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
  };
  QWidget* controlWindow = control_.CreateControlWindow(this);
  setCentralWidget(controlWindow);

  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(QStringLiteral("&Print..."), QKeySequence::Print, this, [this]() {
    // The control tells nothing of a failed job; the window does.
    if (Print() == remote_display::PrintOutcome::kFailed)
      QMessageBox::warning(this, QStringLiteral("Vistorel viewer"), QStringLiteral("The page could not be printed."));
  });
  file->addAction(QStringLiteral("&Save snapshot..."), QKeySequence::Save, this,
                  [this]() { AskAndSaveSnapshot(); });
  file->addAction(QStringLiteral("&Reconnect"), QKeySequence(Qt::CTRL | Qt::Key_R), this,
                  [this]() { Reconnect(); });
  file->addSeparator();
  // Spelled out: the platform's standard quit key is Ctrl+Q on some desktops only.
  file->addAction(QStringLiteral("&Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), this, [this]() { close(); });

  statusBarLabel_ = new QLabel(this);
  statusBar()->addWidget(statusBarLabel_, 1);
  statusBar()->setSizeGripEnabled(false);

  // Each ended session arms its own next try; a repeating timer would keep restarting a session
  // that had already come up.
  retryTimer_.setSingleShot(true);
  QObject::connect(&retryTimer_, &QTimer::timeout, this, [this]() { StartSession(); });

  // Has to come last: it writes to the status bar label, which is null until created above.
  StartSession();
}

// Clears what belonged to the previous session before starting, so an old end is not shown for the
// new one and consent to a plain password never carries over. The backoff is left alone, so timed
// retries keep counting towards the limit.
void ViewerWindow::StartSession() {
  ended_.reset();
  plainPasswordAgreed_ = false;
  endText_.clear();
  const std::u16string address = QString::fromStdString(options_.address).toStdU16String();
  // A session still running is stopped first by Start itself.
  if (options_.start.zy)
    control_.Start_Zy(address, options_.start.recorderType, options_.start.webUserId, 1);
  else
    control_.Start(address, options_.start.recorderType, options_.start.webUserId);
  ShowLinkState();
}

bool ViewerWindow::MaySendCredentials() {
  remote_display::CRemoteDispDialog& dialog = control_.dialog();
  remote_display::RemoteDisplaySession& session = dialog.core().session();
  // A release sends the login's credentials again, over the same link.
  if (plainPasswordAgreed_ || !session.connected() || session.secureMode() || session.controlGranted() ||
      dialog.PasswordText().empty())
    return true;
  const QString warning = QString::fromStdString(remote_display::PlainPasswordWarning(options_.address));
  // Only a yes ends the asking: after a refusal the next attempt asks again. With no question set,
  // the answer is no.
  plainPasswordAgreed_ = plainPasswordQuestion_ && plainPasswordQuestion_(warning);
  return plainPasswordAgreed_;
}

// The timer is stopped first, as a pending retry would otherwise fire later and replace the
// session started here.
void ViewerWindow::Reconnect() {
  retryTimer_.stop();
  backoff_.Reset();
  StartSession();
}

void ViewerWindow::OnStatusChanged() {
  // Admitted again: a later loss starts the retries from the short pause.
  if (control_.dialog().core().session().connected()) backoff_.Reset();
  ShowLinkState();
}

void ViewerWindow::OnSessionEnded(const remote_display::SessionEndReport& report) {
  ended_ = report;
  endText_ = QString::fromStdString(DescribeSessionEnd(report, options_.address));
  if (options_.reconnect && RetryMayHelp(report.reason)) {
    if (std::optional<uint32_t> pause = backoff_.NextPauseMs()) {
      // The timer runs the scaled pause while the text gives the unscaled one in whole seconds:
      // 2500 ms reads as 2 s.
      retryTimer_.start(static_cast<int>(timing_scale::Scaled(*pause)));
      endText_ += QStringLiteral("; trying again in %1 s (attempt %2 of %3)")
                      .arg(*pause / 1000)
                      .arg(backoff_.attempts())
                      .arg(ReconnectBackoff::kMaxAttempts);
    } else {
      endText_ += QStringLiteral("; gave up after %1 attempts").arg(ReconnectBackoff::kMaxAttempts);
    }
  }
  // Comes after the timer is armed, because the status text offers Ctrl+R only when no retry is
  // pending.
  ShowLinkState();
  if (sessionEndObserver_) sessionEndObserver_(report);
}

QString ViewerWindow::recorderName() const {
  return QStringLiteral("%1:%2").arg(QString::fromStdString(options_.address)).arg(options_.port);
}

QString ViewerWindow::statusBarText() const { return statusBarLabel_->text(); }

// A recorded end wins over the session's own state; without one, the link is either connected or
// still connecting. The title gets the short state, the status bar the full sentence.
void ViewerWindow::ShowLinkState() {
  remote_display::RemoteDisplaySession& session = control_.dialog().core().session();
  QString link = QStringLiteral("connecting");
  QString status = QStringLiteral("Connecting to %1...").arg(recorderName());
  if (ended_) {
    link = QString::fromStdString(DescribeSessionEnd(*ended_, options_.address));
    status = QStringLiteral("%1: %2").arg(recorderName(), endText_);
    if (!retryTimer_.isActive()) status += QStringLiteral(" - Ctrl+R reconnects");
  } else if (session.connected()) {
    link = session.secureMode() ? QStringLiteral("TLS") : QStringLiteral("plain");
    status = QStringLiteral("Connected to %1 (%2)").arg(recorderName(), link);
  }
  const QString recorder = QString::fromStdU16String(control_.hostAddress());
  setWindowTitle(QStringLiteral("Vistorel viewer - %1 (%2)").arg(recorder, link));
  statusBarLabel_->setText(status);
}

bool ViewerWindow::SaveSnapshot(const QString& path) {
  QPixmap shot;
  // This copies screen pixels, so a window lying on top shows up in the picture. A null result, or
  // no screen at all, falls through to rendering the widget.
  if (QScreen* screen = QGuiApplication::primaryScreen()) shot = screen->grabWindow(winId());
  if (shot.isNull()) shot = grab();
  return shot.save(path, "PNG");
}

void ViewerWindow::AskAndSaveSnapshot() {
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save snapshot"),
                                                    QStringLiteral("snapshot.png"),
                                                    QStringLiteral("PNG images (*.png)"));
  // An empty path means the dialog was cancelled, which is no failure to report.
  if (path.isEmpty()) return;
  if (!SaveSnapshot(path)) QMessageBox::warning(this, QStringLiteral("Vistorel viewer"), QStringLiteral("The snapshot could not be saved."));
}

}  // namespace vistorel_viewer
