/*
 * Runs one thread that accepts connections and one more per connection that decodes incoming bytes
 * into a shared message list, while the test's thread sends and queries. The lock guards the
 * sockets, the close marks and the messages; sockets and marks grow together, so an index means
 * the same connection in both. Greetings, statuses and frames are encoded first and then go
 * through Send to the newest connection, so they fail until one has been accepted.
 */
#include "scripted_recorder.h"

namespace remote_display::test {

namespace net = platform::net;

ScriptedRecorder::ScriptedRecorder() {
  net::StartSockets();
  net::SocketHandle listener = net::Socket(net::SocketType::kStream);
  if (listener == net::kInvalidSocket) return;
  // Port 0 lets the system pick a free port, which GetSockName reads back below. A failure up to
  // here leaves listening() false and port() 0.
  if (net::Bind(listener, net::MakeSocketAddress(net::MakeAddress(127, 0, 0, 1), 0)) != 0 ||
      net::Listen(listener, 4) != 0) {
    net::CloseSocket(listener);
    return;
  }
  net::SocketAddressV4 local;
  net::GetSockName(listener, &local);
  port_ = net::NetworkToHost16(local.port);
  listener_ = listener;
  // The thread gets its own copy of the handle, as the destructor overwrites listener_ while it
  // may still run.
  acceptor_ = std::thread([this, listener] { AcceptLoop(listener); });
}

ScriptedRecorder::~ScriptedRecorder() {
  if (listener_ != net::kInvalidSocket) {
    net::SocketHandle listener = listener_;
    listener_ = net::kInvalidSocket;
    net::CloseSocket(listener);
  }
  // Joined first, so that no socket or reader is added during the steps below; the last loop walks
  // readers_ without the lock.
  if (acceptor_.joinable()) acceptor_.join();
  {
    // Shutdown wakes readers blocked in Recv. The lock must be released before they are joined,
    // since each takes it on its way out.
    std::lock_guard<std::mutex> lock(lock_);
    for (net::SocketHandle socket : sockets_) {
      net::Shutdown(socket, net::ShutdownHow::kBoth);
      net::CloseSocket(socket);
    }
  }
  for (std::thread& reader : readers_) reader.join();
  net::StopSockets();
}

void ScriptedRecorder::AcceptLoop(net::SocketHandle listener) {
  for (;;) {
    net::SocketAddressV4 peer;
    net::SocketHandle socket = net::Accept(listener, &peer);
    if (socket == net::kInvalidSocket) return;  // closed by the destructor
    net::SetNoDelay(socket, true);
    std::lock_guard<std::mutex> lock(lock_);
    sockets_.push_back(socket);
    closedByViewer_.push_back(false);
    readers_.emplace_back([this, socket] { ReadLoop(socket); });
  }
}

void ScriptedRecorder::ReadLoop(net::SocketHandle socket) {
  std::vector<uint8_t> pending;
  uint8_t buffer[1024];
  for (;;) {
    int received = net::Recv(socket, buffer, sizeof buffer);
    if (received <= 0) break;
    pending.insert(pending.end(), buffer, buffer + received);
    // One Recv may bring several messages or part of one: of one and a half, the first is stored
    // and the half stays in pending for the next Recv.
    for (;;) {
      ViewerMessage message;
      std::size_t consumed = 0;
      ViewerDecodeResult result = DecodeViewerMessage(pending, &message, &consumed);
      if (result == ViewerDecodeResult::kNeedMore) break;
      if (result == ViewerDecodeResult::kUnknownCode) {
        // Drops everything buffered, including what follows the unknown code; decoding starts
        // afresh with the next Recv.
        pending.clear();
        break;
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(consumed));
      std::lock_guard<std::mutex> lock(lock_);
      messages_.push_back(message);
    }
  }
  std::lock_guard<std::mutex> lock(lock_);
  for (std::size_t i = 0; i < sockets_.size(); ++i)
    if (sockets_[i] == socket) closedByViewer_[i] = true;
}

int ScriptedRecorder::connections() {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<int>(sockets_.size());
}

bool ScriptedRecorder::Send(std::span<const uint8_t> bytes) {
  net::SocketHandle socket;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (sockets_.empty()) return false;
    // The handle is copied so that a blocking send does not hold the lock the readers need.
    socket = sockets_.back();
  }
  return net::Send(socket, bytes.data(), bytes.size()) == static_cast<int>(bytes.size());
}

bool ScriptedRecorder::Greet(int16_t timeout, uint32_t admission, const char* version) {
  return Send(EncodeGreeting(version, timeout, admission));
}

bool ScriptedRecorder::SendStatus(uint32_t code, bool secureZone) {
  return Send(EncodeStatusMessage(code, secureZone));
}

bool ScriptedRecorder::SendFrame(const FrameHeader& header, std::span<const uint16_t> screenPixels,
                                 std::size_t pixelCount, bool secureZone) {
  std::vector<uint16_t> words;
  EncodeRuns(screenPixels, pixelCount, &words);
  std::vector<uint8_t> bytes;
  AppendFrameUpdate(header, words, secureZone, &bytes);
  return Send(bytes);
}

void ScriptedRecorder::Disconnect() {
  std::lock_guard<std::mutex> lock(lock_);
  if (sockets_.empty()) return;
  // The handle stays in the list, which keeps the indices matched and leaves closing it to the
  // destructor.
  net::Shutdown(sockets_.back(), net::ShutdownHow::kBoth);
}

std::vector<ViewerMessage> ScriptedRecorder::messages() {
  std::lock_guard<std::mutex> lock(lock_);
  return messages_;
}

std::size_t ScriptedRecorder::messageCount() {
  std::lock_guard<std::mutex> lock(lock_);
  return messages_.size();
}

bool ScriptedRecorder::viewerClosed(int index) {
  std::lock_guard<std::mutex> lock(lock_);
  // With three connections -1 becomes 2; with none it stays -1 and the range check returns false.
  if (index < 0) index = static_cast<int>(closedByViewer_.size()) - 1;
  if (index < 0 || index >= static_cast<int>(closedByViewer_.size())) return false;
  return closedByViewer_[static_cast<std::size_t>(index)];
}

}  // namespace remote_display::test
