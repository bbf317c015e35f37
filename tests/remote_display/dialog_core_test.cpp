// The dialog's toolkit-free part: what Start stored reaches the session, the stop
// sequence releases the keys still held, the control button's guard.
#include <gtest/gtest.h>

#include <vector>

#include "remote_display/session/dialog_core.h"
#include "session_fixture.h"

namespace remote_display::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes any fixed-size encoder result, so that records of different lengths can be joined into one
// expected byte stream.
template <std::size_t N>
void Append(Bytes& bytes, const std::array<uint8_t, N>& part) {
  bytes.insert(bytes.end(), part.begin(), part.end());
}

// The recording view drives the core's session instead of the fixture's own.
class DialogCoreTest : public ScriptOnlySession {
 protected:
  // The base fixture is set up first, then the view is pointed at the core's session. The core
  // gets all its settings while no session runs yet; the tests then check that these stored values
  // reach the wire, such as the 7 given to SetControlRequest.
  void SetUp() override {
    ScriptOnlySession::SetUp();
    view.Attach(&core.session());
    const SessionSettings settings = Settings();
    core.SetConnectionOptions(settings.port, settings.connector, {});
    core.SetAddress(settings.address);
    core.SetScreenSize(settings.width, settings.height);
    core.SetControlRequest(7);
    core.SetStartPending();
  }
  // The core's session is stopped before the base fixture is taken down. A test may already have
  // stopped it, so StopSession has to accept a second call.
  void TearDown() override {
    core.StopSession();
    ScriptOnlySession::TearDown();
  }

  // A failed ASSERT here leaves only this helper, not the test that called it, so a test goes on
  // even when view mode was never reached.
  void StartCoreInViewMode() {
    core.ClearStartPending();
    core.StartNetwork();
    ASSERT_TRUE(core.StartSession());
    Greet();
    ASSERT_TRUE(WaitForLine("status: " + Narrow(kStatusViewMode)));
  }
  // The name and password are put in the view before the button press, since the press sends the
  // control request and then the credentials. Status 0 is the peer's scripted answer, and the wait
  // ends once the view has recorded control mode.
  void LogInThroughCore() {
    view.userName = u"u";
    view.password = u"p";
    core.OnControlButton();
    SendStatus(0);
    ASSERT_TRUE(WaitForLine("status: " + Narrow(kStatusControlMode)));
  }

  DialogCore core{view, {}};
};

TEST_F(DialogCoreTest, TheStopReleasesHeldKeysLastPressedFirstWhileTheLinkIsOpen) {
  StartCoreInViewMode();
  EXPECT_TRUE(core.SessionStarted());
  EXPECT_EQ(connects.load(), 1);
  core.OnKeyDown(65);  // view mode: nothing goes out, nothing is held
  EXPECT_TRUE(core.heldKeys().empty());

  LogInThroughCore();
  core.OnKeyDown(65);
  core.OnKeyDown(66);
  core.OnKeyDown(65);  // a repeated press is held once
  core.OnKeyDown(67);
  core.OnKeyUp(67);  // released on the window: no longer held
  EXPECT_EQ(core.heldKeys(), (std::vector<uint16_t>{65, 66}));
  core.StopSession();
  EXPECT_TRUE(core.heldKeys().empty());
  EXPECT_TRUE(core.startPending()) << "the next paint starts a new session";
  EXPECT_FALSE(core.SessionStarted());

  Bytes expected;
  Append(expected, EncodeControlRequest({7}));
  Append(expected, EncodeCredentials(MakeCredentials(u"u", u"p")));
  // The second press of 65 is sent although it is held only once. The first release, 67, comes
  // from OnKeyUp; 66 and 65 come from the stop, in reverse order of pressing.
  for (uint16_t key : {65, 66, 65, 67}) Append(expected, EncodeKeyEvent({MessageCode::kKeyDown, key}));
  for (uint16_t key : {67, 66, 65}) Append(expected, EncodeKeyEvent({MessageCode::kKeyUp, key}));
  ASSERT_TRUE(peer->WaitSent(expected.size()));
  EXPECT_EQ(peer->sent(), expected);
}

// The end report is handed to the core directly while the scripted peer stays open. That no bytes
// follow is therefore due to the emptied list of held keys, not to a closed link.
TEST_F(DialogCoreTest, TheEndOfASessionForgetsHeldKeysAndTellsTheObserver) {
  std::vector<SessionEnd> ends;
  core.SetSessionEndObserver([&](const SessionEndReport& report) { ends.push_back(report.reason); });
  StartCoreInViewMode();
  LogInThroughCore();
  core.OnKeyDown(65);
  SessionEndReport report;
  report.reason = SessionEnd::kConnectionLost;
  core.OnSessionEndReport(report);
  EXPECT_TRUE(core.heldKeys().empty());
  EXPECT_EQ(ends, std::vector<SessionEnd>{SessionEnd::kConnectionLost});
  const std::size_t sentBefore = peer->sent().size();
  core.StopSession();
  EXPECT_EQ(peer->sent().size(), sentBefore) << "no release after the end";
}

TEST_F(DialogCoreTest, AGuardThatSaysNoDropsTheControlButtonsPress) {
  int asked = 0;
  bool allow = false;
  core.SetControlButtonGuard([&] {
    ++asked;
    return allow;
  });
  StartCoreInViewMode();
  // The guard is asked once for this press and refuses it, so neither the control request nor the
  // credentials go out. The same session can still log in once the guard allows it.
  core.OnControlButton();
  Settle();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(peer->sent().empty());

  allow = true;
  LogInThroughCore();
  EXPECT_EQ(asked, 2);
  ASSERT_TRUE(peer->WaitSent(kControlRequestBytes + kCredentialsRecordBytes));
}

}  // namespace
}  // namespace remote_display::test
