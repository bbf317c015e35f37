#pragma once
// A session run on the test's thread as its dialog thread, connected to a scripted
// recorder.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "recording_view.h"
#include "remote_display/session/dialog_loop.h"
#include "remote_display/session/recorder_codec.h"
#include "remote_display/session/remote_display_session.h"
#include "remote_display/session/status_texts.h"
#include "remote_display/session/timings.h"
#include "script_stream.h"
#include "socket_peer.h"
#include "timing_scale.h"

namespace remote_display::test {

// How the session reaches the test's recorder: an in-memory stream, or a TCP
// connection on loopback through the session's own socket code.
enum class Transport { kScript, kLoopback };

// The transport's name in test logs, instead of its bytes.
inline void PrintTo(Transport transport, std::ostream* out) {
  *out << (transport == Transport::kScript ? "in memory" : "loopback");
}

class SessionTestBase : public ::testing::Test {
 protected:
  virtual Transport transport() const = 0;

  void SetUp() override {
    timing_scale::testing::SetScale(1, 100);
    view.Attach(&session);
    NewPeer();
  }
  // A fresh recorder end for the next session.
  void NewPeer() {
    if (transport() == Transport::kScript) {
      scriptPeer = std::make_shared<ScriptPeer>();
      socketPeer.reset();
      peer = scriptPeer;
    } else {
      socketPeer = std::make_shared<SocketPeer>();
      ASSERT_NE(socketPeer->port(), 0) << "cannot listen on loopback";
      scriptPeer.reset();
      peer = socketPeer;
    }
  }
  void TearDown() override {
    session.StopSession();
    timing_scale::testing::SetScale(1, 1);
  }

  SessionSettings Settings(std::u16string address = u"127.0.0.1") {
    SessionSettings settings;
    settings.address = std::move(address);
    settings.width = 8;
    settings.height = 4;
    settings.webUserId = 7;
    if (socketPeer) {
      settings.port = socketPeer->port();
      return settings;
    }
    settings.connector = [this](uint32_t, uint16_t, int*) -> std::unique_ptr<sc::ByteChannel> {
      ++connects;
      return std::make_unique<ScriptStream>(scriptPeer);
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
  std::shared_ptr<RecorderEnd> peer;
  std::shared_ptr<ScriptPeer> scriptPeer;
  std::shared_ptr<SocketPeer> socketPeer;
  std::atomic<int> connects{0};
};

// The suite that runs on both transports.
class ScriptedSession : public SessionTestBase, public ::testing::WithParamInterface<Transport> {
 protected:
  Transport transport() const override { return GetParam(); }
};

// Cases that replace the connection itself (connectors, TLS stand-ins) run in memory.
class ScriptOnlySession : public SessionTestBase {
 protected:
  Transport transport() const override { return Transport::kScript; }
};

}  // namespace remote_display::test
