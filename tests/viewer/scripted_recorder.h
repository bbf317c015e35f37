#pragma once
// A recorder on 127.0.0.1, port 0, played by the test: it accepts viewers, sends what
// the test scripts (greeting, frame updates, status messages) and decodes what the
// viewer sends, so that a test can wait for a message with a bound.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "remote_display/session/recorder_codec.h"

namespace remote_display::test {

class ScriptedRecorder {
 public:
  ScriptedRecorder();
  ~ScriptedRecorder();
  ScriptedRecorder(const ScriptedRecorder&) = delete;
  ScriptedRecorder& operator=(const ScriptedRecorder&) = delete;

  bool listening() const { return listener_ != platform::net::kInvalidSocket; }
  uint16_t port() const { return port_; }

  // Counts so far; tests on a window wait for them while running its event loop.
  int connections();
  // Sends bytes to the newest viewer.
  bool Send(std::span<const uint8_t> bytes);
  bool Greet(int16_t timeout = 0, uint32_t admission = 0, const char* version = "1.0.0.10");
  bool SendStatus(uint32_t code, bool secureZone = false);
  // A frame update that paints `rect` with the pixels of `image` (rect-sized, row by
  // row); the runs start at pixel 0 of the screen, so `image` must hold the screen's
  // pixels up to the rectangle's end when the rectangle does not start at the origin.
  bool SendFrame(const FrameHeader& header, std::span<const uint16_t> screenPixels,
                 std::size_t pixelCount, bool secureZone = false);
  // Closes the newest viewer's connection.
  void Disconnect();

  // Viewer messages received so far (all connections).
  std::vector<ViewerMessage> messages();
  std::size_t messageCount();
  // True once a viewer (by connection order; -1 for the newest) closed its end.
  bool viewerClosed(int index = -1);

 private:
  void AcceptLoop(platform::net::SocketHandle listener);
  void ReadLoop(platform::net::SocketHandle socket);

  platform::net::SocketHandle listener_ = platform::net::kInvalidSocket;
  uint16_t port_ = 0;
  std::mutex lock_;
  std::vector<platform::net::SocketHandle> sockets_;
  std::vector<bool> closedByViewer_;
  std::vector<ViewerMessage> messages_;
  std::vector<std::thread> readers_;
  std::thread acceptor_;
};

}  // namespace remote_display::test
