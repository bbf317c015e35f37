#pragma once
// A session run on the test's thread as its dialog thread, connected to a scripted
// recorder.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "recording_view.h"
#include "remote_display/session/dialog_loop.h"
#include "remote_display/session/recorder_codec.h"
#include "remote_display/session/remote_display_session.h"
#include "remote_display/session/status_texts.h"
#include "remote_display/session/timings.h"
#include "script_stream.h"

namespace remote_display::test {

class ScriptedSession : public ::testing::Test {
 protected:
  void SetUp() override {
    timings::SetTimeScaleForTests(1, 100);
    view.Attach(&session);
  }
  void TearDown() override {
    session.StopSession();
    timings::SetTimeScaleForTests(1, 1);
  }

  SessionSettings Settings(std::u16string address = u"127.0.0.1") {
    SessionSettings settings;
    settings.address = std::move(address);
    settings.width = 8;
    settings.height = 4;
    settings.webUserId = 7;
    settings.connector = [this](uint32_t, uint16_t, int*) -> std::unique_ptr<ByteStream> {
      ++connects;
      loop.Post([] {});  // wakes a WaitFor that watches `connects`
      return std::make_unique<ScriptStream>(peer);
    };
    return settings;
  }
  void Start(SessionSettings settings) {
    session.Configure(std::move(settings));
    ASSERT_TRUE(session.StartSession());
  }
  void Start() { Start(Settings()); }
  void Greet(int16_t timeout = 0, uint32_t admission = 0, const char* version = "1.0.0.10") {
    peer->Feed(EncodeGreeting(version, timeout, admission));
  }
  // Starts, greets and waits for view mode.
  void StartInViewMode(int16_t timeout = 0) {
    Start();
    Greet(timeout);
    ASSERT_TRUE(WaitForLine("status: " + Narrow(kStatusViewMode)));
    ASSERT_TRUE(WaitForLine("boxes enabled"));
  }
  void SendStatus(uint32_t code, bool secureZone = false) {
    peer->Feed(EncodeStatusMessage(code, secureZone));
  }
  void SendFrame(const FrameHeader& header, std::vector<uint16_t> words, bool secureZone = false) {
    std::vector<uint8_t> bytes;
    AppendFrameUpdate(header, words, secureZone, &bytes);
    peer->Feed(bytes);
  }
  bool WaitFor(const std::function<bool()>& done, uint32_t timeoutMs = 5000) {
    return loop.Run(done, timeoutMs);
  }
  bool WaitForLine(const std::string& line) {
    return WaitFor([&] { return view.Has(line); });
  }
  // Runs the dialog loop until everything already queued has been handled.
  void Settle() {
    bool done = false;
    loop.Post([&] { done = true; });
    WaitFor([&] { return done; });
    session.DispatchViewEvents();
  }
  // Grants control: types, presses, and lets the recorder answer 0.
  void LogIn(std::u16string userName, std::u16string password) {
    view.userName = std::move(userName);
    view.password = std::move(password);
    session.OnControlButton();
    SendStatus(0);
    // The status line is the last thing a grant changes.
    ASSERT_TRUE(WaitForLine("status: " + Narrow(kStatusControlMode)));
  }

  DialogLoop loop;
  RecordingView view{loop};
  RemoteDisplaySession session{view};
  std::shared_ptr<ScriptPeer> peer = std::make_shared<ScriptPeer>();
  std::atomic<int> connects{0};
};

}  // namespace remote_display::test
