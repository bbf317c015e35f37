// The whole session (worker, control mode, input) against a scripted recorder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "control_mode.h"
#include "platform/process.h"
#include "platform/time.h"
#include "platform/trace.h"
#include "session_fixture.h"

namespace remote_display::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Turns the fixed-size arrays that the encoders return into vectors, so that messages of different
// lengths can be joined and compared with what the peer received.
template <std::size_t N>
Bytes ToBytes(const std::array<uint8_t, N>& array) {
  return Bytes(array.begin(), array.end());
}
// Joins messages in the order in which they are expected on the connection. Tests compare the
// result with the peer's whole byte stream, so a message that is extra, missing or out of place
// fails as surely as a wrong byte.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Waits without running the dialog loop, so that nothing is dispatched meanwhile.
bool WaitUndispatched(const std::function<bool()>& done, uint32_t timeoutMs = 5000) {
  // The condition is tested before the clock is read, so one that already holds succeeds at once.
  // A false result means that the tick count passed the deadline with the condition still unmet.
  const uint64_t deadline = platform::TickCount64() + timeoutMs;
  while (!done()) {
    if (platform::TickCount64() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

const std::string kViewMode = "status: " + Narrow(kStatusViewMode);
const std::string kControlMode = "status: " + Narrow(kStatusControlMode);

TEST_P(ScriptedSession, AnAdmittedGreetingLeadsToViewMode) {
  // A status the window has not drawn yet gives way to the next one, so the
  // greeting goes only once "Connecting" has been shown.
  const std::string connecting = "status: Status:               Connecting to 127.0.0.1";
  Start();
  ASSERT_TRUE(WaitForLine(connecting));
  Greet();
  ASSERT_TRUE(WaitForLine(kViewMode));
  // This is the last line expected, so once it is there the log is ready to be compared as a
  // whole, order included.
  ASSERT_TRUE(WaitForLine("boxes enabled"));
  std::vector<std::string> expected = {"button: Take Control", connecting, kViewMode,
                                       "button enabled", "boxes enabled"};
  EXPECT_EQ(view.log(), expected);
  EXPECT_TRUE(session.connected());
  EXPECT_FALSE(session.controlMode());
  EXPECT_TRUE(session.CurrentImage()) << "the image exists once admitted";
}

TEST_P(ScriptedSession, AVersionMismatchTurnsTheViewerAwayAndClosesTheConnection) {
  for (const char* version : {"1.0.0.1", "1.0.0.11", "0.9"}) {
    SCOPED_TRACE(version);
    NewPeer();
    // Without this the "ended" line of the previous round would satisfy the wait below before the
    // new session had done anything.
    view.ClearLog();
    Start();
    Greet(0, 0, version);
    // The view logs the end reason as the number of its enumerator, so the expected line is built
    // from the enumerator and follows it if the values change.
    ASSERT_TRUE(WaitForLine("ended " + std::to_string(static_cast<int>(SessionEnd::kVersionMismatch))));
    EXPECT_TRUE(view.Has("status: " + Narrow(kStatusVersionMismatch)));
    EXPECT_TRUE(view.Has("boxes disabled"));
    EXPECT_FALSE(view.Has("button enabled"));
    EXPECT_TRUE(peer->WaitClosedByViewer());
    EXPECT_FALSE(session.connected());
    session.StopSession();
  }
}

TEST_P(ScriptedSession, AlreadyViewingLeavesTheConnectionOpenUntilTheStop) {
  Start();
  Greet(0, kAdmissionAlreadyViewing);
  ASSERT_TRUE(WaitForLine("ended " + std::to_string(static_cast<int>(SessionEnd::kAlreadyViewing))));
  EXPECT_TRUE(view.Has("status: " + Narrow(kStatusAlreadyViewing)));
  EXPECT_TRUE(view.Has("boxes disabled"));
  EXPECT_FALSE(view.Has("button enabled"));
  // This has to be checked before the stop, because the stop itself closes the connection, as the
  // last line of the test confirms.
  EXPECT_FALSE(peer->closedByViewer());
  // Any admission value other than 1 admits; 1 did not.
  EXPECT_FALSE(session.connected());
  session.StopSession();
  EXPECT_TRUE(peer->WaitClosedByViewer());
}

TEST_P(ScriptedSession, OtherAdmissionValuesAdmit) {
  Start();
  Greet(0, 2);
  EXPECT_TRUE(WaitForLine(kViewMode));
}

TEST_P(ScriptedSession, TheGreetingTimeOutArmsTheTimerOnlyWhenPositive) {
  struct Case {
    int16_t timeout;
    // The expected figures are milliseconds at the test scale: a time-out of 1 is 900 ms, scaled
    // to 9, and 60 is 59,900 ms, scaled to 599. The timer thus runs out 100 unscaled milliseconds
    // before the full time.
    const char* arm;  // expected line, or null for none
  } cases[] = {{0, nullptr}, {-5, nullptr}, {60, "arm 599"}, {1, "arm 9"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout);
    NewPeer();
    view.ClearLog();
    StartInViewMode(c.timeout);
    if (c.arm != nullptr) {
      EXPECT_TRUE(view.Has(c.arm));
      EXPECT_EQ(session.sessionTimeout(), c.timeout);
    } else {
      EXPECT_FALSE(view.HasPrefix("arm"));
      // A negative time-out is reported as 0 and not as the value that was sent: the case with -5
      // expects the same result as the case with 0.
      EXPECT_EQ(session.sessionTimeout(), 0);
      // Neither the button nor input arms anything either.
      session.OnControlButton();
      EXPECT_FALSE(view.HasPrefix("arm"));
    }
    session.StopSession();
  }
}

TEST_P(ScriptedSession, StatusMessagesBetweenFramesChangeTextsNotThePicture) {
  StartInViewMode();
  SendFrame({0, 0, 0, 0, 8, 1}, {8, 0x1234});
  ASSERT_TRUE(WaitForLine("draw 0 0 8 1"));
  view.ClearLog();
  SendStatus(19);
  // The runs are pairs of count and colour and count from the start of the picture, not from the
  // rectangle. Two pixels of 0x1234 land on x 0 and 1 and two of 0x4321 on x 2 and 3, so the drawn
  // rectangle from 2 to 4 holds 0x4321 twice.
  SendFrame({0, 0, 2, 0, 4, 1}, {2, 0x1234, 2, 0x4321});
  ASSERT_TRUE(WaitForLine("draw 2 0 4 1"));
  std::vector<std::string> expected = {
      "button: Take Control",
      "status: Status:               View Mode (User account locked. Contact administrator)",
      "draw 2 0 4 1"};
  // Comparing the whole log also shows that the refusal produced no "boxes" line.
  EXPECT_EQ(view.log(), expected);
  EXPECT_EQ(view.lastDrawn, (std::vector<uint16_t>{0x4321, 0x4321}));
  EXPECT_TRUE(view.boxesEnabled) << "a refusal leaves the boxes for a new attempt";
}

TEST_P(ScriptedSession, FrameRectanglesAreClippedToTheImage) {
  StartInViewMode();
  // The screen is 8 × 4, so left -3 becomes 0, right 100 becomes 8 and bottom 99 becomes 4, while
  // top 2 is already inside and stays. The update carries no runs and is still drawn.
  SendFrame({0, 0, -3, 2, 100, 99}, {});
  EXPECT_TRUE(WaitForLine("draw 0 2 8 4"));
  // What printing later reads is the clipped rectangle too, even for the widest one.
  SendFrame({0, 0, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {});
  EXPECT_TRUE(WaitForLine("draw 0 0 8 4"));
  const FrameHeader kept = session.LastFrameHeader();
  EXPECT_EQ((Rect{kept.left, kept.top, kept.right, kept.bottom}), (Rect{0, 0, 8, 4}));
}

TEST_P(ScriptedSession, ARepaintDoesNotWaitForTheRecordersData) {
  StartInViewMode();
  SendFrame({0, 0, 0, 0, 8, 1}, {8, 0x0F0F});
  ASSERT_TRUE(WaitForLine("draw 0 0 8 1"));
  // Half an update: the worker waits for the rest of the runs.
  std::vector<uint8_t> update;
  AppendFrameUpdate({0, 0, 0, 0, 8, 1}, std::vector<uint16_t>{8, 0x7777, 8, 0x7777}, false, &update);
  // All but the last three bytes arrive, which leaves the worker in the middle of the runs with an
  // update that it cannot finish yet.
  peer->Feed(std::span<const uint8_t>(update).first(update.size() - 3));
  auto image = session.CurrentImage();
  ASSERT_TRUE(image);
  // The copy runs on a thread of its own, so that a copy that blocks shows up as a wait that times
  // out and does not hang the test.
  auto copy = std::async(std::launch::async, [image] { return image->Snapshot(); });
  const bool copied = copy.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  // The rest has to be fed before the assertion. A future from std::async waits for its task when
  // it is destroyed, so leaving the test early with the copy still blocked would hang it for good.
  peer->Feed(std::span<const uint8_t>(update).last(3));  // unblocks a copy that waited
  ASSERT_TRUE(copied) << "the repaint waited for the network";
  std::vector<uint16_t> pixels = copy.get();
  EXPECT_EQ(pixels[0], 0x0F0F) << "the copy shows the last complete update";
  // Both updates log the same line, so waiting for the line would succeed on the first one. The
  // count of two proves that the completed update was drawn as well.
  ASSERT_TRUE(WaitFor([&] { return view.Count("draw 0 0 8 1") == 2; }));
}

TEST_P(ScriptedSession, PrintingHoldsFrameUpdatesButNotStatusMessages) {
  StartInViewMode();
  {
    // The lock is held until the end of this block. The draw that is awaited after the block can
    // therefore be the held-back update, going on once the lock is released.
    auto printing = session.LockFrames();
    ASSERT_TRUE(printing.owns());
    SendStatus(19);
    ASSERT_TRUE(WaitForLine(
        "status: Status:               View Mode (User account locked. Contact administrator)"));
    SendFrame({0, 0, 0, 0, 2, 1}, {2, 0x1111});
    // That something does not happen cannot be waited for, so the test allows time for a wrong
    // draw to show up before it checks that there is none.
    Settle();
    EXPECT_FALSE(view.HasPrefix("draw")) << "no update is drawn while a print job runs";
    // No update has been completed in this session yet, so the header still has its initial right
    // edge of 0. The value 2 here would mean that the update got past the lock.
    EXPECT_EQ(session.LastFrameHeader().right, 0);
  }
  ASSERT_TRUE(WaitForLine("draw 0 0 2 1"));
}

// In memory, where the test knows that the worker has read all it was given.
TEST_F(ScriptOnlySession, APrintJobDoesNotWaitForAnUpdateStillArriving) {
  StartInViewMode();
  SendFrame({0, 0, 0, 0, 8, 1}, {8, 0x0F0F});
  ASSERT_TRUE(WaitForLine("draw 0 0 8 1"));
  // A header that announces runs, then the recorder stalls.
  std::vector<uint8_t> update;
  AppendFrameUpdate({0, 0, 2, 0, 4, 1}, std::vector<uint16_t>{8, 0x7777}, false, &update);
  peer->Feed(std::span<const uint8_t>(update).first(update.size() - 4));
  // An unread count of 0 shows that the worker has taken in the header and part of the runs, so
  // the print job below really meets an update that is half received.
  ASSERT_TRUE(WaitUndispatched([&] { return scriptPeer->unread() == 0; }));
  auto printing = std::async(std::launch::async, [&] {
    // Header and picture are both read under one lock, so they belong to the same update.
    auto frames = session.LockFrames();
    return std::make_pair(frames.lastFrameHeader().right, frames.image()->Snapshot()[0]);
  });
  const bool printed = printing.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  // As with the repaint, the remaining bytes go out before the assertion, because destroying the
  // future waits for the print job.
  peer->Feed(std::span<const uint8_t>(update).last(4));  // unblocks a print job that waited
  ASSERT_TRUE(printed) << "the print job waited for the recorder";
  // The right edge 8 and the colour 0x0F0F come from the first update. The stalled one would have
  // given a right edge of 4.
  EXPECT_EQ(printing.get(), std::make_pair(8, uint16_t{0x0F0F})) << "it prints the last complete update";
  EXPECT_TRUE(WaitForLine("draw 2 0 4 1"));
}

TEST_P(ScriptedSession, TheSecureZoneCoversThePictureOnlyInViewMode) {
  StartInViewMode();
  // The update touches a single pixel, but the expected cover is 8x4: it spans the whole picture
  // and not just the updated rectangle.
  SendFrame({0, 0, 0, 0, 1, 1}, {1, 1}, true);
  const std::string cover =
      "cover 8x4 120,120,120 255 Remote user operating in Secure Zone: Please wait!";
  ASSERT_TRUE(WaitForLine(cover));
  EXPECT_EQ(view.log().back(), cover) << "the cover is drawn after the update";
  LogIn(u"u", u"p");
  // The cover line from view mode would otherwise still be in the log and make the last check
  // fail.
  view.ClearLog();
  SendFrame({0, 0, 0, 0, 1, 1}, {1, 2}, true);
  ASSERT_TRUE(WaitForLine("draw 0 0 1 1"));
  Settle();
  EXPECT_FALSE(view.HasPrefix("cover")) << "in control mode the picture is not covered";
}

TEST_P(ScriptedSession, LoginAndReleaseSendTheSameRecordByteForByte) {
  StartInViewMode();
  const std::u16string name = u"abcdefghijklmnopqrstuvwxy";  // 25 characters
  view.userName = name;
  view.password = u"pw";
  session.OnControlButton();
  const Bytes request = ToBytes(EncodeControlRequest({7}));
  const Bytes credentials = ToBytes(EncodeCredentials(MakeCredentials(name, u"pw")));
  // Waiting for the byte count comes first because the peer may receive the data later than the
  // call returns. The comparison then covers content and order.
  ASSERT_TRUE(peer->WaitSent(request.size() + credentials.size()));
  EXPECT_EQ(peer->sent(), Concat({request, credentials}));
  EXPECT_TRUE(view.userName.empty());
  EXPECT_TRUE(view.password.empty());

  SendStatus(0);
  ASSERT_TRUE(WaitForLine(kControlMode));
  EXPECT_TRUE(view.Has("button: Release Control"));
  EXPECT_TRUE(view.Has("boxes disabled"));
  EXPECT_TRUE(session.controlMode());

  // Release: whatever the boxes hold now, the stored record goes again.
  view.userName = u"someone else";
  // The same button releases control while control mode is on. It sends a request and credentials
  // again, taken from the record kept at login and not from the boxes, which is why the name set
  // above must not appear in the stream.
  session.OnControlButton();
  ASSERT_TRUE(peer->WaitSent(2 * (request.size() + credentials.size())));
  EXPECT_EQ(peer->sent(), Concat({request, credentials, request, credentials}));
  // Two flags are at work here. The first decides whether input is forwarded and drops with the
  // press; the second records that the recorder granted control and drops when its answer, status
  // 51, arrives.
  EXPECT_FALSE(session.controlMode()) << "input stops at once";
  EXPECT_TRUE(session.controlGranted()) << "until the recorder confirms";
  session.OnLeftButtonDown(1, 1);  // not forwarded: the release is on its way

  view.ClearLog();
  SendStatus(51);
  ASSERT_TRUE(WaitForLine(kViewMode));
  EXPECT_TRUE(view.Has("button: Take Control"));
  EXPECT_TRUE(view.Has("boxes enabled"));
  EXPECT_FALSE(session.controlGranted());

  // The next press logs in again with what the boxes hold now; nothing came between.
  view.userName = u"x";
  session.OnControlButton();
  const Bytes relogin = ToBytes(EncodeCredentials(MakeCredentials(u"x", u"")));
  ASSERT_TRUE(peer->WaitSent(3 * request.size() + 2 * credentials.size() + relogin.size()));
  // The complete stream is compared once more, so the click made during the release would show up
  // here as extra bytes between the second and third request. The password is empty in the last
  // record because the first login emptied the box.
  EXPECT_EQ(peer->sent(), Concat({request, credentials, request, credentials, request, relogin}));
}

TEST_P(ScriptedSession, EmptyBoxesSendEmptyCredentials) {
  StartInViewMode();
  session.OnControlButton();
  const Bytes expected =
      Concat({ToBytes(EncodeControlRequest({7})), ToBytes(EncodeCredentials(MakeCredentials(u"", u"")))});
  // Empty boxes do not stop a login: the request and a record of the usual fixed size are sent all
  // the same.
  ASSERT_TRUE(peer->WaitSent(expected.size()));
  EXPECT_EQ(peer->sent(), expected);
  EXPECT_TRUE(view.userName.empty());
}

TEST_P(ScriptedSession, BeforeAdmissionOnlyTheControlRequestLeaves) {
  Start();
  // The press has to find an open connection, and a peer that is being read from proves that there
  // is one. Pressing earlier could leave the first request out of the expected stream.
  ASSERT_TRUE(peer->WaitReceiving());
  view.userName = u"early";
  session.OnControlButton();
  // The request goes out on the open connection; the credentials wait for admission.
  EXPECT_TRUE(view.userName.empty()) << "the boxes are emptied whether or not it was sent";
  Greet();
  ASSERT_TRUE(WaitForLine("status: " + Narrow(kStatusViewMode)));
  view.userName = u"late";
  session.OnControlButton();
  const Bytes request = ToBytes(EncodeControlRequest({7}));
  // Two requests in a row are the trace of the early press: its credentials were dropped and not
  // kept for later, so the name "early" appears nowhere in the stream.
  const Bytes expected =
      Concat({request, request, ToBytes(EncodeCredentials(MakeCredentials(u"late", u"")))});
  ASSERT_TRUE(peer->WaitSent(expected.size()));
  EXPECT_EQ(peer->sent(), expected);
}

TEST_P(ScriptedSession, StatusCodesDriveTheControlState) {
  StartInViewMode();
  LogIn(u"u", u"p");
  view.ClearLog();

  SendStatus(31);  // a second grant changes nothing
  SendStatus(3);   // not in the table
  SendStatus(55);  // failed, control mode stays
  // Messages are handled in the order they were sent, so the text of the third shows that the
  // first two have been dealt with. The unknown code leaves no line of its own in the log below.
  ASSERT_TRUE(WaitForLine("status: " + Narrow(kStatusControlModeFailed)));
  std::vector<std::string> expected = {"boxes disabled", "button: Release Control",
                                       "status: " + Narrow(kStatusControlModeFailed)};
  EXPECT_EQ(view.log(), expected);
  EXPECT_TRUE(session.controlMode());

  view.ClearLog();
  SendStatus(54);  // failed, view mode; the granted flag and boxes stay
  ASSERT_TRUE(WaitForLine("status: " + Narrow(kStatusViewModeFailed)));
  // This is a state that the release also passes through: input is no longer forwarded although
  // the grant still stands. Code that needs to know whether the recorder still counts the viewer
  // as in control has to ask for the grant.
  EXPECT_FALSE(session.controlMode());
  EXPECT_TRUE(session.controlGranted());
  EXPECT_FALSE(view.HasPrefix("boxes"));

  SendStatus(53);  // a refusal clears both flags
  ASSERT_TRUE(WaitForLine(
      "status: Status:               View Mode (Another remote user currently accessing in control mode)"));
  EXPECT_FALSE(session.controlGranted());
}

TEST_P(ScriptedSession, InputIsForwardedOnlyInControlMode) {
  StartInViewMode(60);
  // The count is taken here because earlier steps may already have moved the focus, so the check
  // below looks at the difference.
  int focus = view.focusCount;
  session.OnLeftButtonDown(3, 4);
  session.OnLeftButtonUp(3, 4);
  session.OnKeyDown(65);
  EXPECT_EQ(view.focusCount, focus + 2) << "press and key take the focus, release does not";
  EXPECT_EQ(view.Count("arm 599"), 1) << "view-mode input does not restart the time-out";

  LogIn(u"u", u"p");
  // The platform reports a double click as press, release, double click, release.
  session.OnLeftButtonDown(10, 700);
  session.OnLeftButtonUp(10, 700);
  // A double click has no message of its own. It goes out as a second press, which gives the
  // recorder press, release, press, release.
  session.OnLeftButtonDoubleClick(10, 700);
  session.OnLeftButtonUp(10, 700);
  session.OnKeyDown(37);
  session.OnKeyUp(37);
  session.OnKeyDown(65);
  session.OnKeyUp(65);
  // The x value 0x12345 keeps its low half and arrives as 0x2345, while -1 fits into 16 signed
  // bits and arrives unchanged.
  session.OnLeftButtonDown(0x12345, -1);  // sent as its low 16 bits
  const Bytes expected = Concat({
      ToBytes(EncodeControlRequest({7})),
      ToBytes(EncodeCredentials(MakeCredentials(u"u", u"p"))),
      ToBytes(EncodeMouseEvent({MessageCode::kLeftButtonDown, 10, 700})),
      ToBytes(EncodeMouseEvent({MessageCode::kLeftButtonUp, 10, 700})),
      ToBytes(EncodeMouseEvent({MessageCode::kLeftButtonDown, 10, 700})),
      ToBytes(EncodeMouseEvent({MessageCode::kLeftButtonUp, 10, 700})),
      ToBytes(EncodeKeyEvent({MessageCode::kKeyDown, 37})),
      ToBytes(EncodeKeyEvent({MessageCode::kKeyDown, 37})),  // an arrow's release
      ToBytes(EncodeKeyEvent({MessageCode::kKeyDown, 65})),
      ToBytes(EncodeKeyEvent({MessageCode::kKeyUp, 65})),
      ToBytes(EncodeMouseEvent({MessageCode::kLeftButtonDown, 0x2345, -1})),
  });
  // The view-mode input above sent nothing: the stream starts with the login.
  ASSERT_TRUE(peer->WaitSent(expected.size()));
  EXPECT_EQ(peer->sent(), expected);
  // Greeting, the login press and nine forwarded events.
  EXPECT_EQ(view.Count("arm 599"), 11);
}

TEST_P(ScriptedSession, AllArrowReleasesUseTheKeyPressedCode) {
  StartInViewMode();
  LogIn(u"u", u"p");
  // The stream begins with the request and the credentials of the login, 4 and 202 bytes, so the
  // key events start at offset 206.
  const std::size_t before = kControlRequestBytes + kCredentialsRecordBytes;
  // The arrow keys are 37 to 40. The neighbours 36 and 41 are included to show that the exception
  // ends exactly there and that their releases keep the ordinary code.
  for (uint32_t key : {36u, 37u, 38u, 39u, 40u, 41u}) session.OnKeyUp(key);
  Bytes expected = Concat({ToBytes(EncodeKeyEvent({MessageCode::kKeyUp, 36})),
                           ToBytes(EncodeKeyEvent({MessageCode::kKeyDown, 37})),
                           ToBytes(EncodeKeyEvent({MessageCode::kKeyDown, 38})),
                           ToBytes(EncodeKeyEvent({MessageCode::kKeyDown, 39})),
                           ToBytes(EncodeKeyEvent({MessageCode::kKeyDown, 40})),
                           ToBytes(EncodeKeyEvent({MessageCode::kKeyUp, 41}))});
  ASSERT_TRUE(peer->WaitSent(before + expected.size()));
  Bytes sent = peer->sent();
  EXPECT_EQ(Bytes(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()), expected);
}

TEST_P(ScriptedSession, TheControlButtonRestartsTheTimeOut) {
  StartInViewMode(60);
  EXPECT_EQ(view.Count("arm 599"), 1);
  session.OnControlButton();
  EXPECT_EQ(view.Count("arm 599"), 2);
  // The timer is still running after the press, so the time-out was started anew and not merely
  // stopped.
  EXPECT_TRUE(loop.timerArmed());
}

TEST_P(ScriptedSession, AnExpiredTimeOutWarnsAndClosesTheHostWindow) {
  StartInViewMode(1);  // 900 ms, scaled to 9 ms
  ASSERT_TRUE(WaitForLine("close"));
  std::vector<std::string> log = view.log();
  // Gives the position of a line in the log, or the log's size if it is absent. A missing "kill"
  // or message therefore fails the comparison in which it stands on the left, since no position
  // exceeds the size.
  auto at = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) - log.begin(); };
  EXPECT_LT(at("kill"), at("message: User session is expired, please login again. | Warning"));
  EXPECT_LT(at("message: User session is expired, please login again. | Warning"), at("close"));
  EXPECT_EQ(view.Count("close"), 1);
}

TEST_P(ScriptedSession, StopWhileTheWorkerWaitsForDataEndsWithinTheBound) {
  StartInViewMode();
  SendFrame({0, 0, 0, 0, 1, 1}, {1, 1});
  // Once the update is drawn, the worker has nothing left to read and goes back to waiting for
  // data, which is the state the stop has to interrupt.
  ASSERT_TRUE(WaitForLine("draw 0 0 1 1"));
  const uint64_t start = platform::TickCount64();
  session.StopSession();
  const uint64_t elapsed = platform::TickCount64() - start;
  EXPECT_LT(elapsed, timings::kStopWaitMs);
  EXPECT_TRUE(peer->WaitClosedByViewer());
  EXPECT_FALSE(session.IsStarted());
  EXPECT_FALSE(session.CurrentImage());
  EXPECT_TRUE(view.Has("kill"));
}

TEST_P(ScriptedSession, ALostConnectionEndsTheSessionAndFreesTheImage) {
  StartInViewMode();
  peer->ClosePeer();
  ASSERT_TRUE(WaitForLine("ended " + std::to_string(static_cast<int>(SessionEnd::kConnectionLost))));
  EXPECT_FALSE(session.CurrentImage());
  const std::vector<std::string> log = view.log();
  // The cause is reported directly before the end, and nothing follows the end, so a host that
  // acts on the end already knows the cause.
  EXPECT_EQ(log.back(), "ended " + std::to_string(static_cast<int>(SessionEnd::kConnectionLost)))
      << "texts and buttons keep their last state";
  EXPECT_EQ(log[log.size() - 2], "cause: none");
}

// The smallest rectangle that holds every "draw L T R B" line of the log.
Rect DrawnUnion(const std::vector<std::string>& log) {
  Rect all;
  for (const std::string& line : log) {
    Rect rect;
    // The count of 4 is reached when the line starts with "draw" and has four numbers; other lines
    // are skipped. For "draw 0 0 1 1" and "draw 5 1 6 2" the result is 0 0 6 2.
    if (std::sscanf(line.c_str(), "draw %d %d %d %d", &rect.left, &rect.top, &rect.right, &rect.bottom) == 4)
      all = BoundingRect(all, rect);
  }
  return all;
}

// One kind of traffic for the flood test: frame updates or status messages, and whether they carry
// the secure-zone flag.
struct Flood {
  const char* name;
  bool frames;
  bool secureZone;
};

// What one drain hands to the view, for sequences of worker requests.
TEST(ViewEventQueue, MergesRequestsIntoWhatTheViewIsToShow) {
  using Request = std::function<void(ViewEventQueue&)>;
  const auto draw = [](Rect rect) { return Request([rect](ViewEventQueue& q) { q.DrawImageRect(rect); }); };
  const Request cover = [](ViewEventQueue& q) { q.FillRectWithText({0, 0, 8, 4}, {1, 2, 3}, u"c", {4, 0, 0}, {}); };
  const auto status = [](std::u16string text) {
    return Request([text](ViewEventQueue& q) { q.SetStatusText(text); });
  };
  const Request boxesOff = [](ViewEventQueue& q) { q.EnableCredentialBoxes(false); };
  struct Case {
    const char* name;
    std::vector<Request> requests;
    std::vector<std::string> shown;
  };
  // A cover separates the draws before it from those after it, since merging across it would
  // change what ends up on top. When a later cover replaces it, the separation goes too, and the
  // draws 0 0 1 1 and 5 1 6 2 become one draw of 0 0 6 2.
  const Case cases[] = {
      {"draws merge", {draw({0, 0, 1, 1}), draw({3, 2, 4, 4})}, {"draw 0 0 4 4"}},
      {"an empty rectangle is still drawn", {draw({2, 2, 2, 2})}, {"draw 2 2 2 2"}},
      {"the cover keeps its place", {draw({0, 0, 1, 1}), cover, draw({5, 1, 6, 2})},
       {"draw 0 0 1 1", "cover 8x4 1,2,3 4 c", "draw 5 1 6 2"}},
      {"a later cover hides an earlier one", {draw({0, 0, 1, 1}), cover, draw({5, 1, 6, 2}), cover},
       {"draw 0 0 6 2", "cover 8x4 1,2,3 4 c"}},
      {"a text keeps its latest value where it was last set",
       {status(u"one"), boxesOff, status(u"two")}, {"boxes disabled", "status: two"}},
  };
  std::unique_ptr<ScreenImage> image = ScreenImage::Create(8, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogLoop loop;
    RecordingView view(loop);
    ViewEventQueue queue(&view, platform::Event::Create(platform::ResetMode::kManual, false));
    for (const Request& request : c.requests) request(queue);
    // Requests are counted as they were made, before merging: the fourth case has four pending
    // although two lines are shown. The bound on the queue applies to this count.
    EXPECT_EQ(queue.pending(), c.requests.size());
    queue.Drain(view, image.get());
    EXPECT_EQ(view.log(), c.shown);
    EXPECT_EQ(queue.pending(), 0u);
  }
}

// A recorder that sends far faster than the window shows: the worker waits once the
// queue holds its capacity of requests, and what the user sees at the end is complete:
// every updated pixel drawn, the cover where the last update had one, the last text.
TEST_F(ScriptOnlySession, AFloodIsHeldBackAtTheQueuesBoundAndLosesNothingShown) {
  constexpr int kMessages = 20000;
  for (const Flood& flood : {Flood{"frames", true, false}, Flood{"secure-zone frames", true, true},
                             Flood{"statuses", false, false}}) {
    SCOPED_TRACE(flood.name);
    NewPeer();
    view.ClearLog();
    StartInViewMode();
    // The second clearing removes the lines of the start, so that the checks below see nothing but
    // the flood.
    view.ClearLog();
    std::vector<uint8_t> bytes;
    for (int i = 0; i < kMessages; ++i) {
      if (flood.frames) {
        // Zero-count updates of one pixel each, over the whole 8 × 4 screen.
        const int32_t x = i % 8, y = (i / 8) % 4;
        AppendFrameUpdate({0, 0, x, y, x + 1, y + 1}, {}, flood.secureZone, &bytes);
      } else {
        // Two different codes alternate, so successive messages change the text and merging them
        // is real work for the queue.
        const auto status = EncodeStatusMessage(i % 2 == 0 ? 19 : 20, false);
        bytes.insert(bytes.end(), status.begin(), status.end());
      }
    }
    // This code occurs nowhere in the flood, so its text marks the end of the stream, and seeing
    // it means that everything sent before has been processed.
    const auto last = EncodeStatusMessage(53, flood.secureZone);
    bytes.insert(bytes.end(), last.begin(), last.end());
    peer->Feed(bytes);

    // The dialog loop must not run during this wait. It would drain the queue, and the full state
    // might never be observed.
    ASSERT_TRUE(WaitUndispatched([&] { return session.pendingViewRequests() == ViewEventQueue::kCapacity; }));
    EXPECT_GT(scriptPeer->unread(), 0u) << "the recorder's data waits in the connection";
    ASSERT_TRUE(WaitFor([&] { return view.Has("status: " + Narrow(kStatusAnotherRemoteUser)); }, 20000));
    Settle();
    EXPECT_LE(session.peakPendingViewRequests(), ViewEventQueue::kCapacity);

    const std::vector<std::string> log = view.log();
    const auto isDrawing = [](const std::string& line) {
      return line.rfind("draw", 0) == 0 || line.rfind("cover", 0) == 0;
    };
    EXPECT_EQ(log.back(), "status: " + Narrow(kStatusAnotherRemoteUser)) << "the last text stands";
    if (flood.frames) {
      EXPECT_EQ(DrawnUnion(log), (Rect{0, 0, 8, 4})) << "every updated pixel is drawn";
      // Searching from the end finds the last drawing, so the text lines that follow it do not
      // matter.
      const auto lastDrawing = std::find_if(log.rbegin(), log.rend(), isDrawing);
      ASSERT_NE(lastDrawing, log.rend());
      EXPECT_EQ(lastDrawing->rfind("cover", 0) == 0, flood.secureZone) << "the cover is drawn last";
      EXPECT_LT(std::count_if(log.begin(), log.end(), isDrawing), kMessages) << "draws were merged";
    } else {
      // Code 19 is sent for the even half of the messages, 10,000 times. Fewer lines than that
      // mean that some texts were replaced before the window showed them.
      EXPECT_LT(view.Count("status: " + Narrow(kStatusAccountLocked)), kMessages / 2) << "texts were merged";
    }
    session.StopSession();
  }
}

TEST_F(ScriptOnlySession, AStopEndsAWorkerThatWaitsForTheWindow) {
  StartInViewMode();
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 1000; ++i) AppendFrameUpdate({0, 0, 0, 0, 1, 1}, {}, false, &bytes);
  peer->Feed(bytes);
  // The worker is now held up by the full queue and not by the network, and the thread that would
  // empty the queue is the one about to call the stop. The stop therefore has to wake the worker
  // itself.
  ASSERT_TRUE(WaitUndispatched([&] { return session.pendingViewRequests() == ViewEventQueue::kCapacity; }));
  const uint64_t start = platform::TickCount64();
  session.StopSession();
  // Half of the allowed wait is the limit, so a stop that merely sat out its full wait would fail.
  EXPECT_LT(platform::TickCount64() - start, timings::kStopWaitMs / 2);
  EXPECT_TRUE(peer->WaitClosedByViewer());
}

// The test scale makes the greeting's 30 s a few hundred milliseconds.
TEST_P(ScriptedSession, ARecorderThatDoesNotGreetInTimeIsGivenUp) {
  const std::string noGreeting = "ended " + std::to_string(static_cast<int>(SessionEnd::kNoGreeting));
  // The two cases are a recorder that stays silent and one that breaks off inside the greeting.
  // Some bytes arriving must not lift the time limit.
  for (std::size_t sent : {std::size_t{0}, kGreetingLeadBytes + 3}) {
    SCOPED_TRACE(sent);
    NewPeer();
    view.ClearLog();
    Start();
    ASSERT_TRUE(peer->WaitReceiving());
    if (sent > 0) peer->Feed(std::span<const uint8_t>(EncodeGreeting("1.0.0.10", 0, 0)).first(sent));
    ASSERT_TRUE(WaitForLine(noGreeting));
    EXPECT_TRUE(peer->WaitClosedByViewer());
    EXPECT_FALSE(session.connected());
    EXPECT_FALSE(view.Has(kViewMode));
    session.StopSession();
  }
}

TEST_P(ScriptedSession, AQuietFrameStreamHasNoTimeOutOfItsOwn) {
  StartInViewMode();
  const uint32_t greetingBound = timings::Scaled(timings::kGreetingTimeoutMs);
  // The wait is expected to fail. It lasts three times the greeting limit, so a limit left in
  // force after admission would have ended the session by then.
  EXPECT_FALSE(WaitFor([&] { return view.HasPrefix("ended"); }, 3 * greetingBound));
  EXPECT_TRUE(session.connected());
  EXPECT_FALSE(peer->closedByViewer());
  SendFrame({0, 0, 0, 0, 1, 1}, {1, 1});
  EXPECT_TRUE(WaitForLine("draw 0 0 1 1"));
}

TEST_F(ScriptOnlySession, AnAddressTooLongToResolveIsRefusedWithoutConnecting) {
  Start(Settings(std::u16string(256, u'a')));
  ASSERT_TRUE(WaitForLine("ended " + std::to_string(static_cast<int>(SessionEnd::kCannotConnect))));
  // The fixture's counter shows that the address was turned down before a connection was tried.
  EXPECT_EQ(connects.load(), 0);
  EXPECT_TRUE(view.Has("cause: lookup 11001")) << "reported as a name that cannot be looked up";
}

TEST_F(ScriptOnlySession, AConnectFailureEndsQuietlyWithTheConnectingText) {
  SessionSettings settings = Settings();
  // A connector reports failure by returning null and storing the error code, which the view later
  // receives as the cause.
  settings.connector = [](uint32_t, uint16_t, int* error) -> std::unique_ptr<sc::ByteChannel> {
    *error = 10061;
    return nullptr;
  };
  Start(std::move(settings));
  ASSERT_TRUE(WaitForLine("ended " + std::to_string(static_cast<int>(SessionEnd::kCannotConnect))));
  EXPECT_EQ(view.log()[1], "status: Status:               Connecting to 127.0.0.1");
  EXPECT_FALSE(view.HasPrefix("button enabled"));
  EXPECT_TRUE(view.Has("cause: connect 10061")) << "the host learns the connect's error";
}

TEST_P(ScriptedSession, ANewSessionAfterControlModeStartsInViewMode) {
  StartInViewMode();
  LogIn(u"u", u"p");
  session.StopSession();
  EXPECT_FALSE(session.controlMode());
  NewPeer();
  view.ClearLog();
  StartInViewMode();
  EXPECT_FALSE(session.controlMode());
  EXPECT_FALSE(session.controlGranted());
  // The session started above is still running, so a second start is refused with false and does
  // not replace it.
  EXPECT_FALSE(session.StartSession()) << "one session at a time";
}

// A TLS stand-in: records the messages it is asked to encrypt.
class FakeSecureChannel : public SecureChannel {
 public:
  // The list is borrowed and has to outlive the channel's use. It belongs to the test, which can
  // therefore look at the records after the session has taken the channel.
  FakeSecureChannel(int result, std::vector<Bytes>* records) : result_(result), records_(records) {}
  int Handshake(sc::ByteChannel&, std::u16string_view serverName) override {
    EXPECT_EQ(serverName, u"127.0.0.1");
    return result_;
  }
  int SendEncrypted(sc::ByteChannel& stream, std::span<const uint8_t> message) override {
    // The message is noted and then passed on unchanged, so the scripted peer receives readable
    // bytes. A negative send result becomes an error code and anything else becomes 0.
    records_->emplace_back(message.begin(), message.end());
    return stream.Send(message.data(), message.size()) < 0 ? 10054 : 0;
  }

 private:
  int result_;
  std::vector<Bytes>* records_;
};

TEST_F(ScriptOnlySession, AFailedHandshakeReconnectsPlain) {
  std::vector<Bytes> records;
  std::vector<std::shared_ptr<ScriptPeer>> peers = {std::make_shared<ScriptPeer>(),
                                                    std::make_shared<ScriptPeer>()};
  SessionSettings settings = Settings();
  settings.connector = [&](uint32_t, uint16_t, int*) -> std::unique_ptr<sc::ByteChannel> {
    // The counter doubles as the index: the first connection gets peer 0 and the reconnect gets
    // peer 1. There is no third peer, so a further connection would run past the list.
    return std::make_unique<ScriptStream>(peers[static_cast<std::size_t>(connects++)]);
  };
  settings.secureChannelFactory = [&] { return std::make_unique<FakeSecureChannel>(-1, &records); };
  Start(std::move(settings));
  // The greeting is given to the second peer alone, so view mode can be reached only over the
  // plain connection.
  peers[1]->Feed(EncodeGreeting("1.0.0.10", 0, 0));
  ASSERT_TRUE(WaitForLine(kViewMode));
  EXPECT_EQ(connects.load(), 2);
  EXPECT_TRUE(peers[0]->closedByViewer());
  session.OnControlButton();
  // The figures are the sizes of the control request and the credentials record.
  ASSERT_TRUE(peers[1]->WaitSent(4 + 202));
  EXPECT_TRUE(records.empty()) << "the plain connection sends raw bytes";
}

TEST_F(ScriptOnlySession, ASecuredSessionSendsOneRecordPerMessage) {
  std::vector<Bytes> records;
  SessionSettings settings = Settings();
  settings.secureChannelFactory = [&] { return std::make_unique<FakeSecureChannel>(0, &records); };
  Start(std::move(settings));
  Greet();
  ASSERT_TRUE(WaitForLine(kViewMode));
  EXPECT_EQ(connects.load(), 1);
  view.userName = u"u";
  const uint64_t start = platform::TickCount64();
  session.OnControlButton();
  // The pause takes place inside the button call, on the calling thread, which is why it can be
  // measured around that call.
  EXPECT_GE(platform::TickCount64() - start, timings::Scaled(timings::kSecurePacingMs))
      << "the control request is followed by the pause";
  // Two messages must give two records. Joining them into one would deliver the same bytes but
  // fail here.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], ToBytes(EncodeControlRequest({7})));
  EXPECT_EQ(records[1], ToBytes(EncodeCredentials(MakeCredentials(u"u", u""))));
}


// Traces are on here, into a file of the test's own; the password must not reach it.
TEST_F(ScriptOnlySession, APasswordNeverReachesATraceLine) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("remote_display_trace_" + std::to_string(platform::TickCount64()) + ".log");
  ASSERT_TRUE(platform::SetEnvironmentValue("RL_TRACE_VISTOREL", file.string().c_str()));
  // The settings are reset after the variable changes so that the new value takes effect. The same
  // pair of steps at the end switches tracing off for the tests that follow.
  platform::ResetTraceSettings();
  StartInViewMode();
  LogIn(u"operator", u"Pw-4711-secret");
  session.OnControlButton();  // release, resending the record
  SendStatus(51);
  ASSERT_TRUE(WaitForLine("status: " + Narrow(kStatusViewMode)));
  session.StopSession();
  platform::SetEnvironmentValue("RL_TRACE_VISTOREL", nullptr);
  platform::ResetTraceSettings();

  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // The file has to be closed before it is removed, because Windows does not delete a file that is
  // still open in this way.
  in.close();
  std::filesystem::remove(file);
  // The search for the password would also succeed on an empty file, so the test first makes sure
  // that the login was traced.
  ASSERT_NE(text.str().find("login requested"), std::string::npos) << "tracing was on";
  EXPECT_EQ(text.str().find("Pw-4711-secret"), std::string::npos);
}

// Runs each TEST_P above twice, in memory and over loopback sockets. The tests written with TEST_F
// need the scripted peer's own controls, such as its unread count or a connector of their own, and
// are not doubled.
INSTANTIATE_TEST_SUITE_P(Transports, ScriptedSession,
                         ::testing::Values(Transport::kScript, Transport::kLoopback),
                         [](const ::testing::TestParamInfo<Transport>& parameter) {
                           return parameter.param == Transport::kScript ? "InMemory" : "Loopback";
                         });

}  // namespace
}  // namespace remote_display::test
