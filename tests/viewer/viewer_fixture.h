#pragma once
// A host window with the control in it, connected to a scripted recorder on loopback,
// for tests that run the real dialog offscreen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialog_test_support.h"
#include "remote_display/session/status_texts.h"
#include "remote_display/viewer/remote_display_activex.h"
#include "scripted_recorder.h"
#include "timing_scale.h"

namespace remote_display::test {

// One application for the whole test binary, with a fixed font so that text sizes do not
// depend on the machine.
inline void EnsureApplication() {
  static int argc = 1;
  static char name[] = "viewer_test";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    auto* app = new QApplication(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 8));
    return app;
  }();
  (void)application;
}

// Runs the event loop until `done` holds or `timeoutMs` passes.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

inline QString ToQ(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ASSERT_TRUE(recorder.listening()) << "cannot listen on 127.0.0.1";
    host = std::make_unique<QWidget>();
    host->resize(1100, 900);
    control = std::make_unique<CRemoteDisplayActiveX>();
    control->dialog().core().SetConnectionOptions(recorder.port(), {}, {});
    control->dialog().SetMessageBox([this](QWidget*, const QString& text, const QString& caption) {
      messageBoxes.push_back({text, caption});
    });
    control->CreateControlWindow(host.get())->setGeometry(0, 0, 1100, 900);
  }

  void TearDown() override {
    host.reset();
    control.reset();
    timing_scale::testing::SetScale(1, 1);
  }

  CRemoteDispDialog& dialog() { return control->dialog(); }
  QWidget* Control(ControlId id) { return dialog().Control(id); }

  void ShowHost() {
    host->show();
    host->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return host->isVisible(); }));
  }

  // Start type 0 (320 × 240) against the recorder and wait for the connection.
  void StartSmall(int16_t webUserId = 7) {
    control->Start(u"127.0.0.1", 0, webUserId);
    ShowHost();
    ASSERT_TRUE(WaitConnections(1));
  }

  bool WaitConnections(int count) {
    return WaitUntil([&] { return recorder.connections() >= count; });
  }
  bool WaitMessages(std::size_t count) {
    return WaitUntil([&] { return recorder.messageCount() >= count; });
  }
  bool WaitViewerClosed(int index = -1) {
    return WaitUntil([&] { return recorder.viewerClosed(index); });
  }

  bool WaitStatus(std::u16string_view text) {
    return WaitUntil([&] { return dialog().core().statusText() == text; });
  }

  // Started, greeted and in view mode.
  void StartInViewMode(int16_t timeout = 0) {
    StartSmall();
    ASSERT_TRUE(recorder.Greet(timeout));
    ASSERT_TRUE(WaitStatus(kStatusViewMode));
    ASSERT_TRUE(WaitUntil([&] { return Control(ControlId::kBtnControl)->isEnabled(); }));
  }

  // Logs in and lets the recorder grant control.
  void EnterControlMode() {
    static_cast<QLineEdit*>(Control(ControlId::kEditUserName))->setText(QStringLiteral("demo"));
    static_cast<QLineEdit*>(Control(ControlId::kEditPassword))->setText(QStringLiteral("secret"));
    const std::size_t before = recorder.messageCount();
    static_cast<QPushButton*>(Control(ControlId::kBtnControl))->click();
    ASSERT_TRUE(WaitMessages(before + 2));  // control request and credentials
    ASSERT_TRUE(recorder.SendStatus(0));
    ASSERT_TRUE(WaitStatus(kStatusControlMode));
  }

  // What the window shows now, read from the screen (not re-rendered).
  QImage ScreenPixels(int width, int height) {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(host->winId(), 0, 0, width, height).toImage().convertToFormat(QImage::Format_RGB32);
  }

  // Sends the whole screen as one update.
  bool SendPicture(const std::vector<uint16_t>& pixels, int width, int height, bool secureZone = false) {
    return recorder.SendFrame(WholeScreen(width, height), pixels, pixels.size(), secureZone);
  }

  static QRgb Expected(uint16_t pixel) {
    QImage one(1, 1, QImage::Format_RGB16);
    *reinterpret_cast<uint16_t*>(one.bits()) = pixel;
    return one.convertToFormat(QImage::Format_RGB32).pixel(0, 0);
  }

  ScriptedRecorder recorder;
  std::unique_ptr<QWidget> host;
  std::unique_ptr<CRemoteDisplayActiveX> control;
  struct Box {
    QString text;
    QString caption;
  };
  std::vector<Box> messageBoxes;
};

}  // namespace remote_display::test
