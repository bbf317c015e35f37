// The picture on the window and the input forwarded from it.
#include <QKeyEvent>
#include <QMouseEvent>

#include "viewer_fixture.h"

namespace remote_display::test {
namespace {

class ViewTest : public ViewerTest {
 protected:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 240;

  // True when the window shows `pixels` 1:1 at (0, 0).
  bool ShowsPicture(const std::vector<uint16_t>& pixels) {
    const QImage shown = ScreenPixels(kWidth, kHeight);
    if (shown.size() != QSize(kWidth, kHeight)) return false;
    for (int y = 0; y < kHeight; y += 7)
      for (int x = 0; x < kWidth; x += 5)
        if (shown.pixel(x, y) != Expected(pixels[static_cast<std::size_t>(y * kWidth + x)])) return false;
    return true;
  }

  bool WaitPicture(const std::vector<uint16_t>& pixels) {
    return WaitUntil([&] { return ShowsPicture(pixels); });
  }

  void Mouse(QEvent::Type type, int x, int y) {
    QWidget* window = dialog().window();
    const QPointF at(x, y);
    QMouseEvent event(type, at, window->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &event);
  }

  void Key(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           bool autoRepeat = false) {
    QKeyEvent event(type, key, modifiers, QString(), autoRepeat);
    QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : dialog().window(), &event);
  }

  std::vector<ViewerMessage> MessagesFrom(std::size_t first) {
    return test::MessagesFrom(recorder.messages(), first);
  }
};

TEST_F(ViewTest, UpdatesAreShownOneToOneAtTheOrigin) {
  StartInViewMode();
  const std::vector<uint16_t> first = Pattern(kWidth, kHeight, 0);
  ASSERT_TRUE(SendPicture(first, kWidth, kHeight));
  EXPECT_TRUE(WaitPicture(first));

  // A partial update repaints only its rectangle: the runs cover pixels 0 to the end of
  // the rectangle's last row, but only the rectangle is drawn.
  std::vector<uint16_t> second = Pattern(kWidth, kHeight, 90);
  const FrameHeader header = PartialRect();
  ASSERT_TRUE(recorder.SendFrame(header, second, static_cast<std::size_t>(header.bottom) * kWidth));
  const std::vector<uint16_t> expected = Overlay(first, second, header, kWidth);
  EXPECT_TRUE(WaitPicture(expected));
}

TEST_F(ViewTest, SecureZoneCoversThePictureInViewModeOnly) {
  StartInViewMode();
  const std::vector<uint16_t> picture = Pattern(kWidth, kHeight, 10);
  ASSERT_TRUE(SendPicture(picture, kWidth, kHeight, /*secureZone=*/true));
  const QRgb grey = qRgb(120, 120, 120);
  ASSERT_TRUE(WaitUntil([&] { return ScreenPixels(kWidth, kHeight).pixel(2, 2) == grey; }));
  const QImage covered = ScreenPixels(kWidth, kHeight);
  EXPECT_EQ(covered.pixel(kWidth - 1, kHeight - 1), grey);
  // The red text on its white background, on one line through the middle.
  bool red = false;
  bool white = false;
  for (int x = 0; x < kWidth; ++x) {
    for (int y = kHeight / 2 - 8; y <= kHeight / 2 + 8; ++y) {
      red = red || covered.pixel(x, y) == qRgb(255, 0, 0);
      white = white || covered.pixel(x, y) == qRgb(255, 255, 255);
    }
  }
  EXPECT_TRUE(red);
  EXPECT_TRUE(white);
  EXPECT_EQ(covered.pixel(kWidth / 2, 10), grey);  // nothing but grey above the line

  // A repaint shows the picture without the cover until the next update.
  dialog().window()->repaint();
  EXPECT_TRUE(WaitPicture(picture));

  // In control mode the same update is drawn uncovered.
  EnterControlMode();
  const std::vector<uint16_t> next = Pattern(kWidth, kHeight, 50);
  ASSERT_TRUE(SendPicture(next, kWidth, kHeight, /*secureZone=*/true));
  EXPECT_TRUE(WaitPicture(next));
}

TEST_F(ViewTest, ViewModeForwardsNothingButTakesTheFocus) {
  StartInViewMode(60);
  ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == host.get(); }));
  const std::size_t before = recorder.messageCount();
  const int armed = dialog().sessionTimerRemainingMs();
  ASSERT_GT(armed, 0);
  WaitUntil([] { return false; }, 30);  // let the count run a little
  Mouse(QEvent::MouseButtonPress, 10, 20);
  Mouse(QEvent::MouseButtonRelease, 10, 20);
  EXPECT_TRUE(dialog().window()->hasFocus());
  Key(QEvent::KeyPress, Qt::Key_A);
  Key(QEvent::KeyRelease, Qt::Key_A);
  // The view-mode events did not restart the count.
  EXPECT_LT(dialog().sessionTimerRemainingMs(), armed);

  // Whatever view mode sent would arrive before what control mode sends now.
  EnterControlMode();
  const std::size_t afterLogin = recorder.messageCount();
  EXPECT_EQ(afterLogin, before + 2);  // only the control request and the credentials
  Mouse(QEvent::MouseButtonPress, 11, 21);
  ASSERT_TRUE(WaitMessages(afterLogin + 1));
  EXPECT_EQ(MessagesFrom(afterLogin)[0].code, MessageCode::kLeftButtonDown);
  EXPECT_EQ(MessagesFrom(afterLogin)[0].x, 11);
}

TEST_F(ViewTest, ControlModeForwardsClicksAndKeys) {
  StartInViewMode();
  ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == host.get(); }));
  EnterControlMode();
  const std::size_t start = recorder.messageCount();

  // A double click as the platform reports it: press, release, double click, release.
  Mouse(QEvent::MouseButtonPress, 30, 40);
  Mouse(QEvent::MouseButtonRelease, 30, 40);
  Mouse(QEvent::MouseButtonDblClick, 30, 40);
  Mouse(QEvent::MouseButtonRelease, 30, 40);
  // A click below the picture is forwarded too, with its y past the picture.
  dialog().window()->setFocus();
  Mouse(QEvent::MouseButtonPress, 320, 245);
  Mouse(QEvent::MouseButtonRelease, 320, 245);
  dialog().window()->setFocus();
  Key(QEvent::KeyPress, Qt::Key_Left);
  Key(QEvent::KeyRelease, Qt::Key_Left);
  Key(QEvent::KeyPress, Qt::Key_A);
  Key(QEvent::KeyRelease, Qt::Key_A);
  Key(QEvent::KeyPress, Qt::Key_5, Qt::KeypadModifier);
  Key(QEvent::KeyPress, Qt::Key_Tab);  // not taken by focus navigation in control mode
  // A held key: the platform's repeated releases are dropped, its repeated presses go.
  Key(QEvent::KeyPress, Qt::Key_B);
  Key(QEvent::KeyRelease, Qt::Key_B, Qt::NoModifier, true);
  Key(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, true);
  Key(QEvent::KeyRelease, Qt::Key_B);
  // The right button and keys without a code send nothing.
  QMouseEvent right(QEvent::MouseButtonPress, QPointF(5, 5), dialog().window()->mapToGlobal(QPointF(5, 5)),
                    Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(dialog().window(), &right);
  Key(QEvent::KeyPress, Qt::Key_VolumeUp);

  const ExpectedMessage expected[] = {
      {MessageCode::kLeftButtonDown, 30, 40}, {MessageCode::kLeftButtonUp, 30, 40},
      {MessageCode::kLeftButtonDown, 30, 40}, {MessageCode::kLeftButtonUp, 30, 40},
      {MessageCode::kLeftButtonDown, 320, 245}, {MessageCode::kLeftButtonUp, 320, 245},
      {MessageCode::kKeyDown, 37, 0}, {MessageCode::kKeyDown, 37, 0},
      {MessageCode::kKeyDown, 65, 0}, {MessageCode::kKeyUp, 65, 0},
      {MessageCode::kKeyDown, 0x65, 0}, {MessageCode::kKeyDown, 0x09, 0},
      {MessageCode::kKeyDown, 66, 0}, {MessageCode::kKeyDown, 66, 0}, {MessageCode::kKeyUp, 66, 0},
  };
  ASSERT_TRUE(WaitMessages(start + std::size(expected)));
  WaitUntil([] { return false; }, 50);  // anything extra would have arrived by now
  ExpectMessages(MessagesFrom(start), expected);
}

TEST_F(ViewTest, KeysForAFocusedButtonAreNotForwarded) {
  StartInViewMode();
  ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == host.get(); }));
  EnterControlMode();
  Control(ControlId::kBtnPrint)->setFocus();
  ASSERT_TRUE(Control(ControlId::kBtnPrint)->hasFocus());
  const std::size_t before = recorder.messageCount();
  Key(QEvent::KeyPress, Qt::Key_A);  // to the button, which passes it up unused
  Key(QEvent::KeyRelease, Qt::Key_A);
  // Back on the dialog, the same key goes out; it is the first message after the ones
  // typed on the button.
  dialog().window()->setFocus();
  Key(QEvent::KeyPress, Qt::Key_C);
  ASSERT_TRUE(WaitMessages(before + 1));
  const std::vector<ViewerMessage> got = MessagesFrom(before);
  EXPECT_EQ(got[0].code, MessageCode::kKeyDown);
  EXPECT_EQ(got[0].virtualKey, 0x43);
}

// A key is down on the recorder from its press until its release goes out. When the
// release cannot reach the dialog (the focus went elsewhere, or the window goes), the
// dialog sends it itself, the last pressed first.
TEST_F(ViewTest, KeysHeldWhenTheFocusLeavesOrTheWindowGoesAreReleased) {
  StartInViewMode();
  ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == host.get(); }));
  EnterControlMode();
  dialog().window()->setFocus();
  const std::size_t start = recorder.messageCount();
  Key(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
  Key(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
  Control(ControlId::kBtnPrint)->setFocus();  // the releases go to the button
  ASSERT_TRUE(Control(ControlId::kBtnPrint)->hasFocus());
  Key(QEvent::KeyRelease, Qt::Key_A, Qt::ControlModifier);
  Key(QEvent::KeyRelease, Qt::Key_Control);
  dialog().window()->setFocus();
  Key(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
  host.reset();  // the window goes with the key still down
  ASSERT_TRUE(WaitViewerClosed());

  const std::vector<ViewerMessage> got = MessagesFrom(start);
  const std::pair<MessageCode, int> expected[] = {
      {MessageCode::kKeyDown, 0x11}, {MessageCode::kKeyDown, 0x41}, {MessageCode::kKeyUp, 0x41},
      {MessageCode::kKeyUp, 0x11},   {MessageCode::kKeyDown, 0x10}, {MessageCode::kKeyUp, 0x10},
  };
  ASSERT_EQ(got.size(), std::size(expected));
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "message " << i);
    EXPECT_EQ(got[i].code, expected[i].first);
    EXPECT_EQ(got[i].virtualKey, expected[i].second);
  }
}

TEST_F(ViewTest, ForwardedEventsRestartTheTimeOut) {
  StartInViewMode(60);
  ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == host.get(); }));
  EnterControlMode();  // the button press restarted the count
  for (int round = 0; round < 2; ++round) {
    const int before = dialog().sessionTimerRemainingMs();
    ASSERT_TRUE(WaitUntil([&] { return dialog().sessionTimerRemainingMs() < before - 20; }));
    const int lowered = dialog().sessionTimerRemainingMs();
    const std::size_t sent = recorder.messageCount();
    if (round == 0) {
      Mouse(QEvent::MouseButtonPress, 1, 1);
    } else {
      dialog().window()->setFocus();
      Key(QEvent::KeyPress, Qt::Key_B);
    }
    ASSERT_TRUE(WaitMessages(sent + 1)) << "round " << round;
    EXPECT_GT(dialog().sessionTimerRemainingMs(), lowered) << "round " << round;
    EXPECT_LE(dialog().sessionTimerRemainingMs(), 59900);
  }
}

TEST_F(ViewTest, RepaintWithoutAPictureLeavesTheAreaWhite) {
  const QRgb white = qRgb(255, 255, 255);
  StartSmall();
  ASSERT_TRUE(WaitUntil([&] { return dialog().core().SessionStarted(); }));
  dialog().window()->repaint();
  EXPECT_EQ(ScreenPixels(kWidth, kHeight).pixel(0, 0), white);

  // Admitted: the zero-filled (black) image exists before the first update.
  ASSERT_TRUE(recorder.Greet());
  ASSERT_TRUE(WaitStatus(kStatusViewMode));
  ASSERT_TRUE(WaitUntil([&] { return dialog().core().session().CurrentImage() != nullptr; }));
  dialog().window()->repaint();
  EXPECT_EQ(ScreenPixels(kWidth, kHeight).pixel(kWidth - 1, kHeight - 1), qRgb(0, 0, 0));

  // The session ends and frees its image: the view keeps the last picture until the
  // next repaint, which leaves the area white.
  const std::vector<uint16_t> picture = Pattern(kWidth, kHeight, 3);
  ASSERT_TRUE(SendPicture(picture, kWidth, kHeight));
  ASSERT_TRUE(WaitPicture(picture));
  recorder.Disconnect();
  ASSERT_TRUE(WaitUntil([&] { return dialog().core().session().CurrentImage() == nullptr; }));
  EXPECT_TRUE(ShowsPicture(picture));
  dialog().window()->repaint();
  EXPECT_EQ(ScreenPixels(kWidth, kHeight).pixel(0, 0), white);
  EXPECT_EQ(ScreenPixels(kWidth, kHeight).pixel(kWidth - 1, kHeight - 1), white);
}

}  // namespace
}  // namespace remote_display::test
