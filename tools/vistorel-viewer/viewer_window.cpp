#include "viewer_window.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>

#include "remote_display/secure_start/vistorel_secure_channel.h"
#include "remote_display/session/status_texts.h"

namespace vistorel_viewer {

ViewerWindow::ViewerWindow(const ViewerOptions& options) : options_(options) {
  control_.dialog().SetConnectionOptions(options.port, {}, remote_display::VistorelSecureChannelFactory());
  control_.dialog().SetStatusObserver([this](const std::u16string&) { UpdateTitle(); });
  QWidget* controlWindow = control_.CreateControlWindow(this);
  setCentralWidget(controlWindow);

  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(QStringLiteral("&Print..."), QKeySequence::Print, this, [this]() { Print(); });
  file->addAction(QStringLiteral("&Save snapshot..."), QKeySequence::Save, this,
                  [this]() { AskAndSaveSnapshot(); });
  file->addSeparator();
  file->addAction(QStringLiteral("&Quit"), QKeySequence::Quit, this, [this]() { close(); });

  const std::u16string address = QString::fromStdString(options.address).toStdU16String();
  if (options.zy)
    control_.Start_Zy(address, options.recorderType, options.webUserId, 1);
  else
    control_.Start(address, options.recorderType, options.webUserId);
  UpdateTitle();
}

void ViewerWindow::UpdateTitle() {
  remote_display::RemoteDisplaySession& session = control_.dialog().session();
  QString link = QStringLiteral("connecting");
  if (session.connected()) link = session.secureMode() ? QStringLiteral("TLS") : QStringLiteral("plain");
  const QString recorder = QString::fromStdU16String(control_.hostAddress());
  setWindowTitle(QStringLiteral("Vistorel viewer - %1 (%2)").arg(recorder, link));
}

bool ViewerWindow::SaveSnapshot(const QString& path) {
  QPixmap shot;
  if (QScreen* screen = QGuiApplication::primaryScreen()) shot = screen->grabWindow(winId());
  if (shot.isNull()) shot = grab();
  return shot.save(path, "PNG");
}

void ViewerWindow::AskAndSaveSnapshot() {
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save snapshot"),
                                                    QStringLiteral("snapshot.png"),
                                                    QStringLiteral("PNG images (*.png)"));
  if (path.isEmpty()) return;
  if (!SaveSnapshot(path)) QMessageBox::warning(this, QStringLiteral("Vistorel viewer"), QStringLiteral("The snapshot could not be saved."));
}

}  // namespace vistorel_viewer
