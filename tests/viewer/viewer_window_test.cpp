// The desktop viewer's own window around the control: what it says when a session ends,
// its reconnect, and the keys its shortcuts and dialogs take from the control.
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>

#include "platform/errors.h"
#include "session_end.h"
#include "viewer_fixture.h"
#include "viewer_window.h"

namespace remote_display::test {
namespace {

using vistorel_viewer::DescribeSessionEnd;
using vistorel_viewer::ReconnectBackoff;
using vistorel_viewer::ViewerOptions;
using vistorel_viewer::ViewerWindow;

TEST(SessionEndText, NamesWhatHappenedInTheUsersWords) {
  struct Case {
    SessionEndReport report;
    const char* text;
  };
  const Case cases[] = {
      {{SessionEnd::kCannotConnect, true, platform::kWsaHostNotFound}, "cannot resolve no-such-host"},
      {{SessionEnd::kCannotConnect, true, platform::kWsaTryAgain}, "cannot resolve no-such-host"},
      {{SessionEnd::kCannotConnect, false, platform::kWsaConnectionRefused}, "connection refused"},
      {{SessionEnd::kCannotConnect, false, platform::kWsaTimedOut}, "connection timed out"},
      {{SessionEnd::kCannotConnect, false, platform::kWsaHostUnreachable}, "host unreachable"},
      {{SessionEnd::kCannotConnect, false, 12345}, "error 12345"},
      {{SessionEnd::kConnectionLost, false, 0}, "the recorder closed the connection"},
      {{SessionEnd::kNoGreeting, false, 0}, "the recorder accepted the connection but sent no greeting"},
      {{SessionEnd::kAlreadyViewing, false, 0}, "another viewer is watching this recorder"},
      {{SessionEnd::kVersionMismatch, false, 0}, "the recorder speaks another protocol version"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeSessionEnd(c.report, "no-such-host"), c.text);
}

TEST(ReconnectBackoff, DoublesItsPauseUpToALimitAndStopsAfterSixAttempts) {
  ReconnectBackoff backoff;
  for (uint32_t expected : {1000u, 2000u, 4000u, 8000u, 16000u, 30000u}) EXPECT_EQ(backoff.NextPauseMs(), expected);
  EXPECT_EQ(backoff.NextPauseMs(), std::nullopt);
  EXPECT_EQ(backoff.attempts(), ReconnectBackoff::kMaxAttempts);
  backoff.Reset();
  EXPECT_EQ(backoff.NextPauseMs(), 1000u);
}

class ViewerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ASSERT_TRUE(recorder.listening()) << "cannot listen on 127.0.0.1";
  }
  void TearDown() override {
    window.reset();
    timing_scale::testing::SetScale(1, 1);
  }

  // Opens the window for a 320 × 240 recorder on `port` (the scripted recorder's by
  // default), plain, and makes it the active window.
  void Open(bool reconnect = false, uint16_t port = 0) {
    ViewerOptions options;
    options.address = "127.0.0.1";
    options.port = port != 0 ? port : recorder.port();
    options.reconnect = reconnect;
    window = std::make_unique<ViewerWindow>(options, SecureChannelFactory());
    // Every login here goes over a plain link; the question is the user's yes.
    window->SetPlainPasswordQuestion([](const QString&) { return true; });
    window->show();
    window->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == window.get(); }));
  }

  CRemoteDispDialog& dialog() { return window->control().dialog(); }

  // Greets the `connection`th viewer to reach the recorder, once it is there.
  void Admit(int connection = 1) {
    ASSERT_TRUE(WaitUntil([&] { return recorder.connections() >= connection; }));
    ASSERT_TRUE(recorder.Greet());
    ASSERT_TRUE(WaitUntil([&] { return dialog().core().statusText() == kStatusViewMode; }));
  }

  void EnterControlMode() {
    static_cast<QLineEdit*>(dialog().Control(ControlId::kEditUserName))->setText(QStringLiteral("demo"));
    static_cast<QLineEdit*>(dialog().Control(ControlId::kEditPassword))->setText(QStringLiteral("secret"));
    const std::size_t before = recorder.messageCount();
    static_cast<QPushButton*>(dialog().Control(ControlId::kBtnControl))->click();
    ASSERT_TRUE(WaitUntil([&] { return recorder.messageCount() >= before + 2; }));
    ASSERT_TRUE(recorder.SendStatus(0));
    ASSERT_TRUE(WaitUntil([&] { return dialog().core().statusText() == kStatusControlMode; }));
    dialog().window()->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return dialog().window()->hasFocus(); }));
  }

  // A key as the platform delivers it to a window: shortcuts first, then the window's
  // focus widget.
  static void Key(QWidget* to, bool press, Qt::Key key, Qt::KeyboardModifiers modifiers,
                  const QString& text = QString()) {
    QTest::simulateEvent(to->window()->windowHandle(), press, key, modifiers, text, false);
  }

  // Runs `act` on the first modal dialog that opens (within a bound); the test's keys
  // then go to that dialog, as the user's do.
  void WhenModalOpens(std::function<void(QWidget*)> act) {
    modalTimer_ = std::make_unique<QTimer>();
    QTimer* timer = modalTimer_.get();
    QObject::connect(timer, &QTimer::timeout, [timer, tries = 0, act]() mutable {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr && ++tries < 1000) return;
      timer->stop();
      if (modal != nullptr) act(modal);
    });
    timer->start(10);
  }

  // The key messages the recorder received from `first` on, as "down 17", "up 66".
  std::vector<std::string> KeysFrom(std::size_t first) {
    std::vector<std::string> keys;
    const std::vector<ViewerMessage> all = recorder.messages();
    for (std::size_t i = first; i < all.size(); ++i) {
      if (all[i].code == MessageCode::kKeyDown) keys.push_back("down " + std::to_string(all[i].virtualKey));
      if (all[i].code == MessageCode::kKeyUp) keys.push_back("up " + std::to_string(all[i].virtualKey));
    }
    return keys;
  }

  ScriptedRecorder recorder;
  std::unique_ptr<ViewerWindow> window;
  std::unique_ptr<QTimer> modalTimer_;
};

TEST_F(ViewerWindowTest, ARefusedConnectShowsInTheTitleAndStatusBar) {
  uint16_t closedPort = 0;
  {
    ScriptedRecorder gone;  // a port that was listened on and no longer is
    closedPort = gone.port();
  }
  ASSERT_NO_FATAL_FAILURE(Open(false, closedPort));
  ASSERT_TRUE(WaitUntil([&] { return window->sessionEnd().has_value(); }));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Vistorel viewer - 127.0.0.1 (connection refused)"));
  EXPECT_TRUE(window->statusBarText().contains(QStringLiteral("connection refused")))
      << window->statusBarText().toStdString();
  EXPECT_TRUE(window->statusBarText().contains(QStringLiteral("Ctrl+R")));
  // The control's own status line keeps the session's text.
  EXPECT_EQ(dialog().core().statusText(), std::u16string(kStatusConnectingToPrefix) + u"127.0.0.1");
}

TEST_F(ViewerWindowTest, APasswordOverAPlainLinkIsAskedAboutOncePerSession) {
  ASSERT_NO_FATAL_FAILURE(Open());
  int asked = 0;
  bool answer = false;
  QString warning;
  window->SetPlainPasswordQuestion([&](const QString& text) {
    ++asked;
    warning = text;
    return answer;
  });
  ASSERT_NO_FATAL_FAILURE(Admit());
  auto press = [&](const QString& password) {
    static_cast<QLineEdit*>(dialog().Control(ControlId::kEditUserName))->setText(QStringLiteral("demo"));
    static_cast<QLineEdit*>(dialog().Control(ControlId::kEditPassword))->setText(password);
    static_cast<QPushButton*>(dialog().Control(ControlId::kBtnControl))->click();
  };
  // Declined: nothing leaves, and the boxes keep what was typed.
  press(QStringLiteral("first"));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(warning.toStdString(),
            "the link to 127.0.0.1 is not encrypted: the password will cross the network in the clear");
  EXPECT_EQ(dialog().PasswordText(), u"first");
  // Agreed: the login goes out; the next one in the same session is not asked about.
  answer = true;
  press(QStringLiteral("second"));
  EXPECT_EQ(asked, 2);
  press(QStringLiteral("third"));
  EXPECT_EQ(asked, 2);
  ASSERT_TRUE(WaitUntil([&] { return recorder.messageCount() >= 4; }));
  std::vector<std::u16string> passwords;
  for (const ViewerMessage& message : recorder.messages()) {
    if (message.code == MessageCode::kCredentials) passwords.emplace_back(message.credentials.password.data());
  }
  EXPECT_EQ(passwords, (std::vector<std::u16string>{u"second", u"third"}));
  // A new session asks again.
  recorder.Disconnect();
  ASSERT_TRUE(WaitUntil([&] { return window->sessionEnd().has_value(); }));
  window->Reconnect();
  ASSERT_NO_FATAL_FAILURE(Admit(2));
  press(QStringLiteral("fourth"));
  EXPECT_EQ(asked, 3);
}

TEST_F(ViewerWindowTest, ARecorderThatGoesAwayIsShownAndCtrlRConnectsAgain) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(Admit());
  EXPECT_TRUE(window->statusBarText().startsWith(QStringLiteral("Connected to 127.0.0.1:")));
  recorder.Disconnect();
  ASSERT_TRUE(WaitUntil([&] { return window->sessionEnd().has_value(); }));
  EXPECT_TRUE(window->windowTitle().endsWith(QStringLiteral("(the recorder closed the connection)")));
  EXPECT_TRUE(window->statusBarText().contains(QStringLiteral("the recorder closed the connection")));
  EXPECT_EQ(dialog().core().statusText(), kStatusViewMode) << "the control's status line stays as it was";

  Key(window.get(), true, Qt::Key_R, Qt::ControlModifier);
  Key(window.get(), false, Qt::Key_R, Qt::ControlModifier);
  ASSERT_TRUE(WaitUntil([&] { return recorder.connections() >= 2; }));
  EXPECT_FALSE(window->sessionEnd().has_value());
  ASSERT_TRUE(recorder.Greet());
  EXPECT_TRUE(WaitUntil([&] { return window->statusBarText().startsWith(QStringLiteral("Connected to")); }));
}

TEST_F(ViewerWindowTest, ReconnectTriesAgainByItselfAndGivesUpAfterItsAttempts) {
  timing_scale::testing::SetScale(1, 100);  // pauses of 10 ms to 300 ms
  ASSERT_NO_FATAL_FAILURE(Open(/*reconnect=*/true));
  ASSERT_NO_FATAL_FAILURE(Admit());
  recorder.Disconnect();
  ASSERT_TRUE(WaitUntil([&] { return recorder.connections() >= 2; })) << "no second connection";
  ASSERT_TRUE(recorder.Greet());
  ASSERT_TRUE(WaitUntil([&] { return window->statusBarText().startsWith(QStringLiteral("Connected to")); }));

  // A recorder that is gone for good: the attempts run out and the window says so.
  uint16_t closedPort = 0;
  {
    ScriptedRecorder gone;
    closedPort = gone.port();
  }
  window.reset();
  ASSERT_NO_FATAL_FAILURE(Open(/*reconnect=*/true, closedPort));
  ASSERT_TRUE(WaitUntil([&] { return window->statusBarText().contains(QStringLiteral("gave up after 6 attempts")); },
                        20000))
      << window->statusBarText().toStdString();
  EXPECT_FALSE(window->retryPending());
  EXPECT_TRUE(window->statusBarText().contains(QStringLiteral("connection refused")));
}

// Ctrl goes down on the picture; the shortcut's dialog takes its release. The recorder
// must still see Ctrl go up before the next key, or that key arrives as Ctrl+key.
TEST_F(ViewerWindowTest, AShortcutsDialogDoesNotLeaveCtrlDownOnTheRecorder) {
  struct Case {
    const char* what;
    Qt::Key key;
  };
  const Case cases[] = {{"Ctrl+S, the snapshot's file dialog", Qt::Key_S}, {"Ctrl+P, the print dialog", Qt::Key_P}};
  for (int round = 0; round < 2; ++round) {
    const Case& c = cases[round];
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Open());
    // The print dialog as the platform's would be: modal, with the keyboard focus.
    dialog().SetPrintDialog([](QPrinter&) {
      QDialog box;
      return box.exec() == QDialog::Accepted;
    });
    ASSERT_NO_FATAL_FAILURE(Admit(round + 1));
    ASSERT_NO_FATAL_FAILURE(EnterControlMode());
    const std::size_t start = recorder.messageCount();
    WhenModalOpens([](QWidget* modal) {
      Key(modal, false, Qt::Key_Control, Qt::NoModifier);
      static_cast<QDialog*>(modal)->reject();
    });
    Key(dialog().window(), true, Qt::Key_Control, Qt::ControlModifier);
    Key(dialog().window(), true, c.key, Qt::ControlModifier);
    ASSERT_TRUE(WaitUntil([&] { return !modalTimer_->isActive() && QApplication::activeModalWidget() == nullptr; },
                          15000));
    // The desktop gives the window its focus back once the dialog is gone.
    window->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return dialog().window()->hasFocus(); }));
    Key(dialog().window(), true, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    Key(dialog().window(), false, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    ASSERT_TRUE(WaitUntil([&] {
      const std::vector<std::string> keys = KeysFrom(start);
      return !keys.empty() && keys.back() == "up 66";
    }));
    EXPECT_EQ(KeysFrom(start), (std::vector<std::string>{"down 17", "up 17", "down 66", "up 66"}));
    window.reset();
    recorder.Disconnect();
  }
}

TEST_F(ViewerWindowTest, CtrlQReleasesCtrlBeforeTheSessionEnds) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(Admit());
  ASSERT_NO_FATAL_FAILURE(EnterControlMode());
  const std::size_t start = recorder.messageCount();
  Key(dialog().window(), true, Qt::Key_Control, Qt::ControlModifier);
  Key(dialog().window(), true, Qt::Key_Q, Qt::ControlModifier);
  ASSERT_TRUE(WaitUntil([&] { return !window->isVisible(); }));
  window.reset();  // as the program ends after its window closed
  ASSERT_TRUE(WaitUntil([&] { return recorder.viewerClosed(); }));
  EXPECT_EQ(KeysFrom(start), (std::vector<std::string>{"down 17", "up 17"}));
}

}  // namespace
}  // namespace remote_display::test
