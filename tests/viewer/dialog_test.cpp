// The dialog and the control object on a real offscreen window: sizes, child controls,
// enabled states through control mode, the stop sequence and the session expiry.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "viewer_fixture.h"

namespace remote_display::test {
namespace {

// The names are those that the layout test derives from the rows. "?" matches none of them, so a
// widget of another type fails the comparison.
QString KindOf(QWidget* widget) {
  if (qobject_cast<QLabel*>(widget)) return QStringLiteral("static");
  if (qobject_cast<QPushButton*>(widget)) return QStringLiteral("button");
  if (qobject_cast<QLineEdit*>(widget)) return QStringLiteral("edit");
  return QStringLiteral("?");
}

// Other widgets give a null string, which Qt treats as equal to an empty one.
QString TextOf(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
  return {};
}

using DialogTest = ViewerTest;

TEST_F(DialogTest, NoControlsBeforeStart) {
  ShowHost();
  QWidget* window = dialog().window();
  ASSERT_NE(window, nullptr);
  // The condition is never true, so this waits out the full 100 ms.
  WaitUntil([] { return false; }, 100);  // let the first paints happen
  EXPECT_TRUE(window->findChildren<QWidget*>().isEmpty());
  EXPECT_EQ(window->pos(), QPoint(0, 0));
  EXPECT_EQ(recorder.connections(), 0);
}

// One start call and the window size expected from it; `zy` picks Start_Zy over Start.
struct SizeCase {
  bool zy;
  int16_t recorderType;
  int width;
  int height;
};

TEST_F(DialogTest, StartSizesTheDialog) {
  control->dialog().core().SetConnectionOptions(recorder.port(), [](uint32_t, uint16_t, int* error) {
    *error = 10061;  // refused: these sessions only need their window
    return std::unique_ptr<sc::ByteChannel>();
  }, {});
  ShowHost();
  // The window is the screen plus 5 across and 110 down: 325 x 350 holds 320 x 240, and 1029 x 878
  // holds 1024 x 768. The same type differs by call: type 0 gives 320 x 240 with Start but 640 x
  // 480 with Start_Zy. Type 7 falls back to the smallest size even with Start_Zy. The order makes
  // the window shrink as well as grow.
  for (const SizeCase& c : {SizeCase{false, 0, 325, 350}, SizeCase{true, 1, 1029, 878},
                            SizeCase{true, 7, 325, 350}, SizeCase{false, 1, 805, 710},
                            SizeCase{true, 0, 645, 590}}) {
    SCOPED_TRACE(testing::Message() << (c.zy ? "Start_Zy " : "Start ") << c.recorderType);
    EXPECT_EQ(c.zy ? control->Start_Zy(u"127.0.0.1", c.recorderType, 1, 1)
                   : control->Start(u"127.0.0.1", c.recorderType, 1),
              S_OK);
    // Checked before and after the session starts: Start itself sets the size, and the session
    // must not change it.
    EXPECT_EQ(dialog().window()->size(), QSize(c.width, c.height));
    ASSERT_TRUE(WaitUntil([&] { return dialog().core().SessionStarted(); }));
    EXPECT_EQ(dialog().window()->size(), QSize(c.width, c.height));
    EXPECT_EQ(control->screenWidth(), c.width - 5);
    EXPECT_EQ(control->screenHeight(), c.height - 110);
  }
}

TEST_F(DialogTest, ChildControlsMatchTheLayout) {
  // One round with a 320 x 240 screen and one with 1024 x 768, so positions that depend on width
  // or height are tested at both ends.
  for (auto [zy, type] : {std::pair{false, int16_t{0}}, std::pair{true, int16_t{1}}}) {
    zy ? control->Start_Zy(u"127.0.0.1", type, 1, 0) : control->Start(u"127.0.0.1", type, 1);
    ShowHost();
    ASSERT_TRUE(WaitUntil([&] { return dialog().core().SessionStarted(); }));
    const int w = dialog().core().width();
    const int h = dialog().core().height();
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const std::pair<ControlId, QString> expectedTexts[] = {
        {ControlId::kStatus, QString()},  // changes as soon as the worker runs
        {ControlId::kBtnControl, QStringLiteral("Take Control")},
        {ControlId::kBtnPrint, QStringLiteral("Print")},
        {ControlId::kVersion, QStringLiteral("1.0.0.10")},
        {ControlId::kLabelUserName, QStringLiteral("Username")},
        {ControlId::kEditUserName, QString()},
        {ControlId::kLabelPassword, QStringLiteral("Password")},
        {ControlId::kEditPassword, QString()},
    };
    for (const ChildControlRow& row : ChildControlLayout(w, h)) {
      QWidget* widget = Control(row.id);
      ASSERT_NE(widget, nullptr);
      EXPECT_EQ(widget->parentWidget(), dialog().window());
      EXPECT_EQ(widget->property("controlId").toInt(), static_cast<int>(row.id));
      EXPECT_EQ(widget->geometry(), QRect(row.rect.left, row.rect.top, row.rect.width(), row.rect.height()));
      EXPECT_TRUE(widget->isVisible());
      const QString kind = row.kind == ControlKind::kStaticText ? QStringLiteral("static")
                           : row.kind == ControlKind::kPushButton ? QStringLiteral("button")
                                                                   : QStringLiteral("edit");
      EXPECT_EQ(KindOf(widget), kind);
      // The status row is left out of the comparison because its text depends on how far the
      // worker has got.
      for (const auto& [id, text] : expectedTexts)
        if (id == row.id && id != ControlId::kStatus) {
          EXPECT_EQ(TextOf(widget), text);
        }
      if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        EXPECT_EQ(edit->maxLength(), 25);
        EXPECT_EQ(edit->echoMode() == QLineEdit::Password, row.masked);
        // A 26th character is refused.
        edit->setText(QString(26, QLatin1Char('x')));
        EXPECT_EQ(edit->text().size(), 25);
        edit->clear();
      }
    }
    // Catches extra children as well as missing ones. In the second round it also shows that the
    // first session's controls were not left beside the new ones.
    EXPECT_EQ(dialog().window()->findChildren<QWidget*>().size(), static_cast<qsizetype>(kChildControlCount));
    // Hidden again, so that the second round also calls Start before the window is shown.
    host->hide();
  }
}

// The enabled states of the control-mode state table, walked through with the recorder.
struct Enabled {
  // The two flags cover what changes between states. `boxes` stands for the user name and password
  // boxes, which are expected to switch together.
  bool controlButton;
  bool boxes;
};

TEST_F(DialogTest, EnabledStatesFollowTheSession) {
  // Besides the expected flags, this checks what must stay the same in each state: Print is
  // enabled, and the status line and both labels are disabled.
  auto check = [&](const char* state, Enabled expected, std::u16string_view buttonText) {
    SCOPED_TRACE(state);
    EXPECT_EQ(Control(ControlId::kBtnControl)->isEnabled(), expected.controlButton);
    EXPECT_EQ(Control(ControlId::kEditUserName)->isEnabled(), expected.boxes);
    EXPECT_EQ(Control(ControlId::kEditPassword)->isEnabled(), expected.boxes);
    EXPECT_TRUE(Control(ControlId::kBtnPrint)->isEnabled());
    EXPECT_FALSE(Control(ControlId::kStatus)->isEnabled());
    EXPECT_FALSE(Control(ControlId::kLabelUserName)->isEnabled());
    EXPECT_FALSE(Control(ControlId::kLabelPassword)->isEnabled());
    EXPECT_EQ(TextOf(Control(ControlId::kBtnControl)), ToQ(buttonText));
  };

  StartSmall();
  ASSERT_TRUE(WaitUntil([&] { return Control(ControlId::kStatus) != nullptr; }));
  // The recorder has not greeted yet, so control cannot be asked for, but the boxes already take
  // input.
  check("connecting", {false, true}, kTakeControl);

  ASSERT_TRUE(recorder.Greet());
  ASSERT_TRUE(WaitStatus(kStatusViewMode));
  // The status text and the button need not change in the same step, so each has its own wait
  // before the states are compared.
  ASSERT_TRUE(WaitUntil([&] { return Control(ControlId::kBtnControl)->isEnabled(); }));
  check("view mode", {true, true}, kTakeControl);

  EnterControlMode();
  check("control mode", {true, false}, kReleaseControl);

  // The count is taken before the click, so the wait covers only messages that the click causes,
  // two in this case.
  const std::size_t before = recorder.messageCount();
  static_cast<QPushButton*>(Control(ControlId::kBtnControl))->click();
  ASSERT_TRUE(WaitMessages(before + 2));
  // Control mode ends on the viewer's side as soon as the release is sent. The button text and the
  // disabled boxes stay until the recorder's status 51 brings view mode back.
  EXPECT_FALSE(dialog().core().session().controlMode());
  check("release sent", {true, false}, kReleaseControl);

  ASSERT_TRUE(recorder.SendStatus(51));
  ASSERT_TRUE(WaitStatus(kStatusViewMode));
  ASSERT_TRUE(WaitUntil([&] { return Control(ControlId::kEditUserName)->isEnabled(); }));
  check("view mode again", {true, true}, kTakeControl);

  // A refusal keeps the boxes enabled for a new attempt.
  ASSERT_TRUE(recorder.SendStatus(19));
  ASSERT_TRUE(WaitStatus(kStatusAccountLocked));
  check("refused", {true, true}, kTakeControl);
  // The password box shows masking characters, and login empties both boxes.
  EXPECT_EQ(static_cast<QLineEdit*>(Control(ControlId::kEditPassword))->echoMode(), QLineEdit::Password);
}

TEST_F(DialogTest, TurnedAwayViewerKeepsEverythingDisabled) {
  for (bool versionMismatch : {false, true}) {
    SCOPED_TRACE(versionMismatch ? "version mismatch" : "already viewing");
    // Each round needs a fresh control, since the one before it has been turned away. The recorder
    // stays the same, which is why its connection count is read before Start and compared with one
    // more.
    control = std::make_unique<CRemoteDisplayActiveX>();
    control->dialog().core().SetConnectionOptions(recorder.port(), {}, {});
    control->CreateControlWindow(host.get())->setGeometry(0, 0, 400, 400);
    const int connections = recorder.connections();
    control->Start(u"127.0.0.1", 0, 1);
    ShowHost();
    ASSERT_TRUE(WaitConnections(connections + 1));
    ASSERT_TRUE(versionMismatch ? recorder.Greet(0, 0, "1.0.0.9") : recorder.Greet(0, 1));
    ASSERT_TRUE(WaitStatus(versionMismatch ? kStatusVersionMismatch : kStatusAlreadyViewing));
    // The boxes are enabled while connecting, so being turned away has to disable them; the wait
    // covers that change.
    ASSERT_TRUE(WaitUntil([&] { return !Control(ControlId::kEditUserName)->isEnabled(); }));
    EXPECT_FALSE(Control(ControlId::kEditPassword)->isEnabled());
    EXPECT_FALSE(Control(ControlId::kBtnControl)->isEnabled());
    EXPECT_TRUE(Control(ControlId::kBtnPrint)->isEnabled());
  }
}

TEST_F(DialogTest, AddressIsCutAtItsFirstColon) {
  // The part after the colon is dropped, not used as a port.
  control->Start(u"127.0.0.1:5900", 0, 1);
  EXPECT_EQ(dialog().core().address(), u"127.0.0.1");
  EXPECT_EQ(control->hostAddress(), u"127.0.0.1");
  ShowHost();
  ASSERT_TRUE(WaitConnections(1));  // still reached on the configured port
  // With two colons the first one counts: the result is "recorder.local", not "recorder.local:80".
  control->Start(u"recorder.local:80:extra", 0, 1);
  EXPECT_EQ(dialog().core().address(), u"recorder.local");
  control->Start(u"", 0, 1);
  EXPECT_EQ(dialog().core().address(), u"");
}

TEST_F(DialogTest, DestroyingTheWindowStopsTheSession) {
  StartInViewMode();
  // Qt deletes child widgets with their parent. The control object lives on without its window, so
  // the dialog can still be questioned below.
  host.reset();  // the control's window and the dialog's go with it
  EXPECT_TRUE(WaitViewerClosed());
  // The dialog must not keep a pointer to the deleted window. Its start counts as pending again,
  // and no session is left marked as started.
  EXPECT_EQ(dialog().window(), nullptr);
  EXPECT_TRUE(dialog().core().startPending());
  EXPECT_FALSE(dialog().core().SessionStarted());
}

TEST_F(DialogTest, SecondStartReplacesTheRunningSession) {
  StartInViewMode();
  control->Start(u"127.0.0.1", 0, 9);
  // The first session is stopped, its connection closed, before the second starts:
  // never two workers at once.
  EXPECT_TRUE(recorder.viewerClosed(0) || recorder.connections() == 1);
  // Index 0 is the first session's connection. It has to be closed, while the second one brings
  // the total to 2.
  EXPECT_TRUE(WaitViewerClosed(0));
  ASSERT_TRUE(WaitConnections(2));
  ASSERT_TRUE(recorder.Greet());
  ASSERT_TRUE(WaitStatus(kStatusViewMode));
  EXPECT_EQ(dialog().window()->findChildren<QWidget*>().size(), static_cast<qsizetype>(kChildControlCount));
  // The new control request carries the new web user ID.
  ASSERT_TRUE(WaitUntil([&] { return Control(ControlId::kBtnControl)->isEnabled(); }));
  // The recorder's message list may already hold entries, so the index of the first message after
  // the click is noted here.
  const std::size_t before = recorder.messageCount();
  static_cast<QPushButton*>(Control(ControlId::kBtnControl))->click();
  ASSERT_TRUE(WaitMessages(before + 1));
  EXPECT_EQ(recorder.messages()[before].code, MessageCode::kControlRequest);
  EXPECT_EQ(recorder.messages()[before].webUserId, 9);
}

TEST_F(DialogTest, ExpiryClosesTheHostWindow) {
  timing_scale::testing::SetScale(1, 10);  // 1 s less 100 ms becomes 90 ms
  bool closed = false;
  struct CloseWatcher : QObject {
    bool* closed;
    explicit CloseWatcher(bool* flag) : closed(flag) {}
    // Returning false lets the close event go on to the window; the filter only notes that it
    // came.
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Close) *closed = true;
      return false;
    }
  } watcher(&closed);
  host->installEventFilter(&watcher);
  StartSmall();
  ASSERT_TRUE(recorder.Greet(1));
  ASSERT_TRUE(WaitUntil([&] { return closed; }));
  // Read as soon as the close was seen, so the warning has to come before the window closes, and
  // only once.
  ASSERT_EQ(messageBoxes.size(), 1u);
  EXPECT_EQ(messageBoxes[0].text, QStringLiteral("User session is expired, please login again."));
  EXPECT_EQ(messageBoxes[0].caption, QStringLiteral("Warning"));
  EXPECT_FALSE(host->isVisible());
  host->removeEventFilter(&watcher);
}

TEST_F(DialogTest, NoExpiryWithoutATimeOut) {
  StartInViewMode(0);
  // A time-out of 0 means that no timer runs, not that the session expires at once. Qt gives -1 as
  // the remaining time of an inactive timer.
  EXPECT_EQ(dialog().sessionTimerRemainingMs(), -1);
}

}  // namespace
}  // namespace remote_display::test
