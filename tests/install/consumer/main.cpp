/*
 * Uses the display control and the peer library together in one small program, which returns 0
 * whatever the calls achieve.
 */
#include <QApplication>
#include <QWidget>
#include <cstdio>

#include "quorell.h"
#include "remote_display/viewer/remote_display_activex.h"

int main(int argc, char** argv) {
  // Qt needs the application object before any widget is made.
  QApplication application(argc, argv);
  remote_display::CRemoteDisplayActiveX control;
  QWidget* window = control.CreateControlWindow(nullptr);
  control.Start(u"127.0.0.1", 0, 0);
  std::printf("control %dx%d, PeerEntry %zu bytes, window %s\n", control.screenWidth(),
              control.screenHeight(), sizeof(PeerEntry), window != nullptr ? "made" : "none");
  InitializePeerDLL();
  UnInitializePeerDLL();
  return 0;
}
