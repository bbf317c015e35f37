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
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/trace.h"
#include "remote_display/secure_start/vistorel_secure_channel.h"
#include "remote_display/session/status_texts.h"
#include "secure_channel/settings.h"
#include "session_end.h"
#include "viewer_options.h"
#include "viewer_window.h"

namespace {

using remote_display::ControlId;
using namespace vistorel_viewer;

// One step of the script: `ready` is polled until it holds (or the script's time runs
// out), then `action` runs; an action that fails says why, and the run ends there.
struct Step {
  const char* name;
  std::function<bool()> ready;
  std::function<std::string()> action;
};

// Runs the steps one after the other on the event loop; quits with 0 when all ran, or
// at the first failure with one line on standard error.
class Script {
 public:
  Script(std::vector<Step> steps, uint32_t timeoutMs) : steps_(std::move(steps)), timeoutMs_(timeoutMs) {
    clock_.start();
    QObject::connect(&timer_, &QTimer::timeout, [this]() { Tick(); });
    timer_.start(20);
  }

  void Fail(const std::string& message, int status) {
    if (finished_) return;
    std::fflush(stdout);
    std::fprintf(stderr, "vistorel-viewer: %s\n", message.c_str());
    Finish(status);
  }

 private:
  void Finish(int status) {
    finished_ = true;
    timer_.stop();
    QApplication::exit(status);
  }

  void Tick() {
    if (finished_) return;
    if (next_ >= steps_.size()) {
      Finish(kExitOk);
      return;
    }
    Step& step = steps_[next_];
    if (step.ready()) {
      ++next_;
      if (std::string failure = step.action(); !failure.empty()) Fail(failure, kExitFailed);
      return;
    }
    if (clock_.elapsed() > timeoutMs_)
      Fail("gave up waiting to " + std::string(step.name) + " after " + std::to_string(timeoutMs_) + " ms",
           kExitFailed);
  }

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  uint32_t timeoutMs_;
  bool finished_ = false;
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

std::string StatusLine(const remote_display::CRemoteDispDialog& dialog) {
  return QString::fromStdU16String(dialog.core().statusText()).simplified().toStdString();
}

std::vector<Step> BuildScript(ViewerWindow& window, const ViewerOptions& options, const std::string& password) {
  remote_display::CRemoteDispDialog& dialog = window.control().dialog();
  auto elapsedSince = std::make_shared<QElapsedTimer>();
  auto status = [&dialog]() { return dialog.core().statusText(); };
  std::vector<Step> steps;
  steps.push_back({"be admitted", [&dialog]() {
                     QWidget* button = dialog.Control(ControlId::kBtnControl);
                     return button != nullptr && button->isEnabled();
                   },
                   [elapsedSince, &window]() {
                     elapsedSince->start();
                     std::printf("vistorel-viewer: admitted; window title \"%s\"\n",
                                 window.windowTitle().toUtf8().constData());
                     return std::string();
                   }});
  if (!options.loginUser.empty()) {
    steps.push_back({"log in", []() { return true; }, [&dialog, options, password]() {
                       static_cast<QLineEdit*>(dialog.Control(ControlId::kEditUserName))
                           ->setText(QString::fromStdString(options.loginUser));
                       static_cast<QLineEdit*>(dialog.Control(ControlId::kEditPassword))
                           ->setText(QString::fromStdString(password));
                       static_cast<QPushButton*>(dialog.Control(ControlId::kBtnControl))->click();
                       std::printf("vistorel-viewer: logging in as %s\n", options.loginUser.c_str());
                       return std::string();
                     }});
    // Control granted, or the recorder's answer (a refusal's text carries its reason).
    steps.push_back({"take control", [status]() {
                       return status() == remote_display::kStatusControlMode ||
                              status().find(u'(') != std::u16string::npos;
                     },
                     [&dialog, options]() {
                       std::printf("vistorel-viewer: %s\n", StatusLine(dialog).c_str());
                       if (!dialog.core().session().controlMode())
                         return "the recorder refused control to " + options.loginUser + ": " + StatusLine(dialog);
                       const int x = options.click ? options.click->first : dialog.core().width() / 2;
                       const int y = options.click ? options.click->second : dialog.core().height() / 2;
                       ClickInto(*dialog.window(), x, y);
                       std::printf("vistorel-viewer: clicked at %d,%d\n", x, y);
                       return std::string();
                     }});
  }
  // Let a few frame updates arrive, so the picture is the moving one.
  steps.push_back({"see the picture move", [elapsedSince]() { return elapsedSince->elapsed() > 1500; },
                   []() { return std::string(); }});
  if (!options.snapshotPath.empty()) {
    steps.push_back({"save the snapshot", []() { return true; }, [&window, options]() {
                       if (!window.SaveSnapshot(QString::fromStdString(options.snapshotPath)))
                         return "could not write " + options.snapshotPath;
                       std::printf("vistorel-viewer: snapshot written to %s\n", options.snapshotPath.c_str());
                       return std::string();
                     }});
  }
  if (!options.printPdfPath.empty()) {
    steps.push_back({"print", []() { return true; }, [&window, options]() {
                       if (window.Print() != remote_display::PrintOutcome::kPrinted)
                         return "could not print to " + options.printPdfPath;
                       std::printf("vistorel-viewer: printed to %s\n", options.printPdfPath.c_str());
                       return std::string();
                     }});
  }
  return steps;
}

// Qt aborts when it finds no display to open; a user is better served by a sentence.
// Windows and macOS always have their platform's display.
bool DisplayAvailable() {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
  return true;
#else
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
#endif
}

// In a scripted run standard error carries the one line that says why a step failed;
// Qt's own notes (about the offscreen platform and the like) go to the trace instead.
void QtMessagesToTrace(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const QByteArray text = message.toLocal8Bit();
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "vistorel-viewer: %s\n", text.constData());
    return;  // Qt aborts after this
  }
  RL_TRACE(platform::TraceChannel::kTools, "qt: %s", text.constData());
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "vistorel-viewer: %s\n(see vistorel-viewer --help)\n", message.c_str());
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  ViewerOptions options;
  if (const std::optional<int> status = ParseViewerOptions(arguments, &options)) return *status;
  std::string password;
  if (!options.loginUser.empty()) {
    const char* fromEnvironment = std::getenv("VISTOREL_PASSWORD");
    if (fromEnvironment == nullptr) return Usage("--login needs the password in VISTOREL_PASSWORD");
    password = fromEnvironment;
  }
  if (const char* policy = std::getenv("VISTOREL_TLS_POLICY");
      policy != nullptr && *policy != '\0' && !sc::ParseTlsPolicy(policy))
    return Usage("VISTOREL_TLS_POLICY must be fallback, pin or require");
  if (!DisplayAvailable()) {
    std::fputs("vistorel-viewer: no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen for a scripted run\n",
               stderr);
    return kExitFailed;
  }
  if (options.scripted()) qInstallMessageHandler(QtMessagesToTrace);

  QApplication application(argc, argv);
  ViewerWindow window(options, remote_display::VistorelSecureChannelFactory());
  if (!options.printPdfPath.empty()) {
    const QString pdf = QString::fromStdString(options.printPdfPath);
    window.control().dialog().SetPrintDialog([pdf](QPrinter& printer) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(pdf);
      return true;
    });
  }
  std::unique_ptr<Script> script;
  if (options.scripted()) {
    // No one is there to answer a message box; its text goes to the log instead.
    window.control().dialog().SetMessageBox([](QWidget*, const QString& text, const QString& caption) {
      std::printf("vistorel-viewer: [%s] %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
    });
    // The user who started the script gave the password; the run's log says where it
    // goes (standard error keeps the one line of a failed step).
    window.SetPlainPasswordQuestion([](const QString& warning) {
      std::printf("vistorel-viewer: warning: %s\n", warning.toUtf8().constData());
      return true;
    });
    script = std::make_unique<Script>(BuildScript(window, options, password), options.timeoutMs);
    // A session that ends ends the script at once: a refused connect is known long
    // before the script's time runs out.
    window.SetSessionEndObserver([&script, &window, &options](const remote_display::SessionEndReport& report) {
      script->Fail(window.recorderName().toStdString() + ": " + DescribeSessionEnd(report, options.address),
                   ExitStatusFor(report.reason));
    });
  }
  window.show();
  std::fflush(stdout);

  const int result = application.exec();
  for (char& c : password) c = 0;
  std::fflush(stdout);
  return result;
}
