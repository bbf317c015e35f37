// vistorel-viewer: the remote display control in a desktop window. Interactive by
// default; with --snapshot or --print-pdf it runs a short script (log in, click, save,
// print) and quits, which is how it runs on a machine without a screen.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "remote_display/session/status_texts.h"
#include "viewer_options.h"
#include "viewer_window.h"

namespace {

using remote_display::ControlId;

// One step of the script: `ready` is polled until it holds (or the script's time runs
// out), then `action` runs.
struct Step {
  const char* name;
  std::function<bool()> ready;
  std::function<void()> action;
};

// Runs the steps one after the other on the event loop; quits with 0 when all ran.
class Script {
 public:
  Script(std::vector<Step> steps, uint32_t timeoutMs) : steps_(std::move(steps)), timeoutMs_(timeoutMs) {
    clock_.start();
    QObject::connect(&timer_, &QTimer::timeout, [this]() { Tick(); });
    timer_.start(20);
  }

 private:
  void Tick() {
    if (next_ >= steps_.size()) {
      timer_.stop();
      QApplication::exit(0);
      return;
    }
    Step& step = steps_[next_];
    if (step.ready()) {
      step.action();
      ++next_;
      return;
    }
    if (clock_.elapsed() > timeoutMs_) {
      std::fprintf(stderr, "vistorel-viewer: gave up waiting to %s\n", step.name);
      timer_.stop();
      QApplication::exit(1);
    }
  }

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  uint32_t timeoutMs_;
  QElapsedTimer clock_;
  QTimer timer_;
};

// A left click as the platform delivers it to the dialog's window.
void ClickInto(QWidget& window, int x, int y) {
  const QPointF at(x, y);
  QMouseEvent press(QEvent::MouseButtonPress, at, window.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(&window, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, window.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(&window, &release);
}

std::vector<Step> BuildScript(vistorel_viewer::ViewerWindow& window, const vistorel_viewer::ViewerOptions& options) {
  remote_display::CRemoteDispDialog& dialog = window.control().dialog();
  auto elapsedSince = std::make_shared<QElapsedTimer>();
  auto status = [&dialog]() { return dialog.statusText(); };
  std::vector<Step> steps;
  steps.push_back({"be admitted", [&dialog]() {
                     QWidget* button = dialog.Control(ControlId::kBtnControl);
                     return button != nullptr && button->isEnabled();
                   },
                   [elapsedSince, &window]() {
                     elapsedSince->start();
                     std::printf("vistorel-viewer: admitted; window title \"%s\"\n",
                                 window.windowTitle().toUtf8().constData());
                   }});
  if (!options.loginUser.empty()) {
    steps.push_back({"log in", []() { return true; }, [&dialog, options]() {
                       const char* password = std::getenv("VISTOREL_PASSWORD");
                       static_cast<QLineEdit*>(dialog.Control(ControlId::kEditUserName))
                           ->setText(QString::fromStdString(options.loginUser));
                       static_cast<QLineEdit*>(dialog.Control(ControlId::kEditPassword))
                           ->setText(QString::fromUtf8(password ? password : ""));
                       static_cast<QPushButton*>(dialog.Control(ControlId::kBtnControl))->click();
                       std::printf("vistorel-viewer: logging in as %s\n", options.loginUser.c_str());
                     }});
    // Control granted, or the recorder's answer (a refusal's text carries its reason).
    steps.push_back({"take control", [status]() {
                       return status() == remote_display::kStatusControlMode ||
                              status().find(u'(') != std::u16string::npos;
                     },
                     [&dialog, options, status]() {
                       std::printf("vistorel-viewer: %s\n",
                                   QString::fromStdU16String(status()).simplified().toUtf8().constData());
                       if (!dialog.session().controlMode()) return;
                       const int x = options.click ? options.click->first : dialog.width() / 2;
                       const int y = options.click ? options.click->second : dialog.height() / 2;
                       ClickInto(*dialog.window(), x, y);
                       std::printf("vistorel-viewer: clicked at %d,%d\n", x, y);
                     }});
  }
  // Let a few frame updates arrive, so the picture is the moving one.
  steps.push_back({"see the picture move", [elapsedSince]() { return elapsedSince->elapsed() > 1500; }, []() {}});
  if (!options.snapshotPath.empty()) {
    steps.push_back({"save the snapshot", []() { return true; }, [&window, options]() {
                       const bool saved = window.SaveSnapshot(QString::fromStdString(options.snapshotPath));
                       std::printf("vistorel-viewer: %s %s\n", saved ? "snapshot written to" : "could not write",
                                   options.snapshotPath.c_str());
                     }});
  }
  if (!options.printPdfPath.empty()) {
    steps.push_back({"print", []() { return true; }, [&window, options]() {
                       window.Print();
                       std::printf("vistorel-viewer: printed to %s\n", options.printPdfPath.c_str());
                     }});
  }
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  vistorel_viewer::ViewerOptions options;
  std::string error;
  bool help = false;
  if (!vistorel_viewer::ParseViewerOptions(arguments, &options, &error, &help)) {
    std::fprintf(stderr, "vistorel-viewer: %s\n%s", error.c_str(), vistorel_viewer::kUsage);
    return 64;
  }
  if (help) {
    std::fputs(vistorel_viewer::kUsage, stdout);
    return 0;
  }

  QApplication application(argc, argv);
  vistorel_viewer::ViewerWindow window(options);
  if (!options.printPdfPath.empty()) {
    const QString pdf = QString::fromStdString(options.printPdfPath);
    window.control().dialog().SetPrintDialog([pdf](QPrinter& printer) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(pdf);
      return true;
    });
  }
  if (options.scripted()) {
    // No one is there to answer a message box; its text goes to the log instead.
    window.control().dialog().SetMessageBox([](QWidget*, const QString& text, const QString& caption) {
      std::printf("vistorel-viewer: [%s] %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
    });
  }
  window.show();
  std::fflush(stdout);

  std::unique_ptr<Script> script;
  if (options.scripted()) script = std::make_unique<Script>(BuildScript(window, options), options.timeoutMs);
  const int result = application.exec();
  std::fflush(stdout);
  return result;
}
