/*
 * Construction only binds and listens; the methods that feed, close or wait go through
 * EnsureAccepted, which accepts one connection and starts the reader thread. From then on the
 * reader appends incoming bytes to sent_ and finally sets closed_, both under lock_, and signals
 * changed_ to wake the waiting methods. The plain getters read that shared state without accepting
 * anything.
 */
#pragma once
// A RecorderEnd on a loopback TCP connection: listens on an ephemeral port of 127.0.0.1,
// accepts the viewer when first needed, and collects what it sends on a reader thread.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "recorder_end.h"
#include "remote_display/session/socket_stream.h"

namespace remote_display::test {

class SocketPeer final : public RecorderEnd {
 public:
  // Port 0 lets the system pick a free port, which GetSockName then reports in network byte order.
  // If a step fails, port() stays 0.
  SocketPeer() {
    using namespace platform::net;
    listener_ = Socket(SocketType::kStream);
    if (listener_ == kInvalidSocket) return;
    SocketAddressV4 local;
    if (Bind(listener_, MakeSocketAddress(MakeAddress(127, 0, 0, 1), 0)) != 0 ||
        Listen(listener_, 4) != 0 || GetSockName(listener_, &local) != 0)
      return;
    port_ = NetworkToHost16(local.port);
  }
  // The reader uses this object's members, so it must have finished before they are destroyed; its
  // loop ends only when Receive returns zero or less.
  ~SocketPeer() override {
    if (stream_) stream_->Close();
    if (reader_) reader_->Wait(platform::kInfinite);
    if (listener_ != platform::net::kInvalidSocket) platform::net::CloseSocket(listener_);
  }
  uint16_t port() const { return port_; }

  void Feed(std::span<const uint8_t> bytes) override {
    if (EnsureAccepted()) stream_->Send(bytes.data(), bytes.size());
  }
  // Shuts down only the sending direction, so the reader can still collect what the viewer sends
  // afterwards.
  void ClosePeer() override {
    if (EnsureAccepted()) platform::net::Shutdown(accepted_, platform::net::ShutdownHow::kSend);
  }
  std::vector<uint8_t> sent() override {
    std::lock_guard<std::mutex> lock(lock_);
    return sent_;
  }
  // Counts all bytes since the connection began: after 10 have arrived, waiting for 5 more takes
  // WaitSent(15, ...). A first call may also spend up to 5000 ms accepting, on top of timeoutMs.
  bool WaitSent(std::size_t bytes, int timeoutMs) override {
    if (!EnsureAccepted()) return false;
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return sent_.size() >= bytes; });
  }
  bool closedByViewer() override {
    std::lock_guard<std::mutex> lock(lock_);
    return closed_;
  }
  bool WaitClosedByViewer(int timeoutMs) override {
    if (!EnsureAccepted()) return false;
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return closed_; });
  }
  bool WaitReceiving(int) override { return EnsureAccepted(); }

 private:
  bool EnsureAccepted() {
    std::lock_guard<std::mutex> guard(acceptLock_);
    if (stream_) return true;
    if (platform::net::WaitReadable(listener_, 5000) != 1) return false;
    accepted_ = platform::net::Accept(listener_, nullptr);
    if (accepted_ == platform::net::kInvalidSocket) return false;
    stream_ = std::make_unique<SocketStream>(accepted_);
    reader_ = platform::Thread::Create([this] {
      uint8_t buffer[512];
      while (true) {
        int count = stream_->Receive(buffer, sizeof buffer);
        // Locked only after Receive returns, so a blocked read does not hold up sent() or the
        // waits.
        std::lock_guard<std::mutex> lock(lock_);
        if (count <= 0) {
          closed_ = true;
          changed_.notify_all();
          return 0u;
        }
        sent_.insert(sent_.end(), buffer, buffer + count);
        changed_.notify_all();
      }
    });
    return reader_ != nullptr;
  }

  platform::net::SocketHandle listener_ = platform::net::kInvalidSocket;
  platform::net::SocketHandle accepted_ = platform::net::kInvalidSocket;
  uint16_t port_ = 0;
  std::mutex acceptLock_;
  std::unique_ptr<SocketStream> stream_;
  std::unique_ptr<platform::Thread> reader_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<uint8_t> sent_;
  bool closed_ = false;
};

}  // namespace remote_display::test
