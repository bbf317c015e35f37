#pragma once
// The viewer's main window: the control in the middle, a menu for print, snapshot and
// quit, the recorder and the kind of link in the title.

#include <QMainWindow>
#include <QString>

#include "remote_display/viewer/remote_display_activex.h"
#include "viewer_options.h"

namespace vistorel_viewer {

class ViewerWindow final : public QMainWindow {
 public:
  explicit ViewerWindow(const ViewerOptions& options);
  ViewerWindow(const ViewerWindow&) = delete;
  ViewerWindow& operator=(const ViewerWindow&) = delete;

  remote_display::CRemoteDisplayActiveX& control() { return control_; }

  // The window as it is on the screen, or rendered when the platform cannot grab it.
  bool SaveSnapshot(const QString& path);
  void Print() { control_.dialog().OnPrintButton(); }

 private:
  void UpdateTitle();
  void AskAndSaveSnapshot();

  const ViewerOptions options_;
  remote_display::CRemoteDisplayActiveX control_;
};

}  // namespace vistorel_viewer
