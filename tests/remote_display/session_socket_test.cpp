// Socket-only cases: name resolution, a read blocked in the kernel, a refused connection.
// (The main session suite also runs over loopback; see session_script_test.cpp.)
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "platform/socket.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "remote_display/session/receive_exact.h"
#include "remote_display/session/socket_stream.h"
#include "session_fixture.h"

namespace remote_display::test {
namespace {

using namespace platform::net;

// Listens on an ephemeral port of 127.0.0.1 and accepts one viewer.
class LoopbackRecorder {
 public:
  LoopbackRecorder() {
    listener_ = Socket(SocketType::kStream);
    if (listener_ == kInvalidSocket) return;
    if (Bind(listener_, MakeSocketAddress(MakeAddress(127, 0, 0, 1), 0)) != 0 ||
        Listen(listener_, 4) != 0)
      return;
    SocketAddressV4 local;
    if (GetSockName(listener_, &local) != 0) return;
    port_ = NetworkToHost16(local.port);
  }
  ~LoopbackRecorder() {
    if (listener_ != kInvalidSocket) CloseSocket(listener_);
  }
  uint16_t port() const { return port_; }
  // Waits for the viewer's connection.
  std::unique_ptr<SocketStream> Accept() {
    if (WaitReadable(listener_, 5000) != 1) return nullptr;
    SocketHandle accepted = platform::net::Accept(listener_, nullptr);
    if (accepted == kInvalidSocket) return nullptr;
    return std::make_unique<SocketStream>(accepted);
  }

 private:
  SocketHandle listener_ = kInvalidSocket;
  uint16_t port_ = 0;
};

class LoopbackSession : public ScriptOnlySession {
 protected:
  void SetUp() override {
    ScriptOnlySession::SetUp();
    ASSERT_NE(recorder.port(), 0) << "cannot listen on loopback";
  }
  void StartOverLoopback(std::u16string address = u"127.0.0.1") {
    SessionSettings settings = Settings(std::move(address));
    settings.connector = nullptr;  // real sockets
    settings.port = recorder.port();
    Start(std::move(settings));
    viewer = recorder.Accept();
    ASSERT_TRUE(viewer);
  }
  void Feed(std::span<const uint8_t> bytes) {
    ASSERT_EQ(viewer->Send(bytes.data(), bytes.size()), static_cast<int>(bytes.size()));
  }
  // Reads exactly `count` bytes of what the viewer sent.
  std::vector<uint8_t> Read(std::size_t count) {
    std::vector<uint8_t> bytes(count);
    if (ReceiveExact(*viewer, bytes.data(), count) != static_cast<int>(count)) bytes.clear();
    return bytes;
  }

  LoopbackRecorder recorder;
  std::unique_ptr<SocketStream> viewer;
};

TEST_F(LoopbackSession, HostNamesAreResolved) {
  StartOverLoopback(u"localhost");
  Feed(EncodeGreeting("1.0.0.10", 0, 0));
  EXPECT_TRUE(WaitForLine("status: " + Narrow(kStatusViewMode)));
}

TEST_F(LoopbackSession, StopWhileTheWorkerIsBlockedInARead) {
  StartOverLoopback();
  Feed(EncodeGreeting("1.0.0.10", 0, 0));
  ASSERT_TRUE(WaitForLine("status: " + Narrow(kStatusViewMode)));
  // Half a frame header: the worker is now waiting inside a read.
  std::vector<uint8_t> partial(10, 0);
  Feed(partial);
  const uint64_t start = platform::TickCount64();
  session.StopSession();
  EXPECT_LT(platform::TickCount64() - start, timings::kStopWaitMs);
  uint8_t byte = 0;
  EXPECT_EQ(viewer->Receive(&byte, 1), 0) << "the viewer closed its end";
}

TEST_F(LoopbackSession, ARefusedConnectionEndsTheWorkerQuietly) {
  SessionSettings settings = Settings();
  settings.connector = nullptr;
  {
    LoopbackRecorder closed;  // a port that is listened on, then no longer
    settings.port = closed.port();
  }
  Start(std::move(settings));
  ASSERT_TRUE(WaitForLine("ended " + std::to_string(static_cast<int>(SessionEnd::kCannotConnect))));
  EXPECT_TRUE(view.Has("cause: connect 10061"));
}

}  // namespace
}  // namespace remote_display::test
