#pragma once
// The recorder's end of a test connection, scripted by the test: bytes it feeds to the
// viewer and bytes it got back. Two kinds: a ScriptPeer behind an in-memory stream and a
// SocketPeer behind a loopback TCP connection, so that one suite runs on both.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace remote_display::test {

class RecorderEnd {
 public:
  virtual ~RecorderEnd() = default;
  // Queues bytes for the viewer.
  virtual void Feed(std::span<const uint8_t> bytes) = 0;
  // The recorder ends the connection: the viewer reads its end.
  virtual void ClosePeer() = 0;
  // Everything the viewer sent so far.
  virtual std::vector<uint8_t> sent() = 0;
  virtual bool WaitSent(std::size_t bytes, int timeoutMs = 5000) = 0;
  virtual bool closedByViewer() = 0;
  virtual bool WaitClosedByViewer(int timeoutMs = 5000) = 0;
  // Waits until the viewer's connection is in place.
  virtual bool WaitReceiving(int timeoutMs = 5000) = 0;
};

}  // namespace remote_display::test
