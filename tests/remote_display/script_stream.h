#pragma once
// A byte channel fed from a script: the test plays the recorder, the session reads what
// the test queued and the test reads back what the session sent.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "recorder_end.h"
#include "secure_channel/byte_channel.h"

namespace remote_display::test {

// The recorder's end of a scripted connection.
class ScriptPeer final : public RecorderEnd {
 public:
  void Feed(std::span<const uint8_t> bytes) override {
    std::lock_guard<std::mutex> lock(lock_);
    incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
    changed_.notify_all();
  }
  // The recorder closes its end: reads return 0 once the queue is empty.
  void ClosePeer() override {
    std::lock_guard<std::mutex> lock(lock_);
    peerClosed_ = true;
    changed_.notify_all();
  }
  // Splits what was fed over reads of at most this many bytes.
  void set_maxPerRead(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(lock_);
    maxPerRead_ = bytes;
  }
  std::vector<uint8_t> sent() override {
    std::lock_guard<std::mutex> lock(lock_);
    return sent_;
  }
  // Waits until the session has sent at least `bytes` bytes in total.
  bool WaitSent(std::size_t bytes, int timeoutMs = 5000) override {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return sent_.size() >= bytes; });
  }
  bool closedByViewer() override {
    std::lock_guard<std::mutex> lock(lock_);
    return closed_;
  }
  bool WaitClosedByViewer(int timeoutMs = 5000) override {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return closed_; });
  }
  // Waits until the session has started a read (so its connection is in place).
  bool WaitReceiving(int timeoutMs = 5000) override {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return receivesStarted_ > 0; });
  }
  int reads() {
    std::lock_guard<std::mutex> lock(lock_);
    return reads_;
  }
  // Bytes fed that the session has not read yet.
  std::size_t unread() {
    std::lock_guard<std::mutex> lock(lock_);
    return incoming_.size();
  }

  // Used by ScriptStream.
  int Receive(uint8_t* buffer, std::size_t capacity) {
    std::unique_lock<std::mutex> lock(lock_);
    ++receivesStarted_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return closed_ || peerClosed_ || !incoming_.empty(); });
    if (closed_) return -1;
    if (incoming_.empty()) return 0;
    std::size_t count = std::min({capacity, incoming_.size(), maxPerRead_});
    std::copy_n(incoming_.begin(), count, buffer);
    incoming_.erase(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(count));
    ++reads_;
    return static_cast<int>(count);
  }
  int Send(const uint8_t* data, std::size_t length) {
    std::lock_guard<std::mutex> lock(lock_);
    if (closed_) return -1;
    sent_.insert(sent_.end(), data, data + length);
    changed_.notify_all();
    return static_cast<int>(length);
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> lock(lock_);
    return !closed_;
  }
  void Close() {
    std::lock_guard<std::mutex> lock(lock_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<uint8_t> incoming_;
  std::vector<uint8_t> sent_;
  std::size_t maxPerRead_ = SIZE_MAX;
  bool peerClosed_ = false;
  bool closed_ = false;
  int reads_ = 0;
  int receivesStarted_ = 0;
};

class ScriptStream final : public sc::ByteChannel {
 public:
  explicit ScriptStream(std::shared_ptr<ScriptPeer> peer) : peer_(std::move(peer)) {}
  int Receive(uint8_t* buffer, std::size_t capacity) override { return peer_->Receive(buffer, capacity); }
  int Send(const uint8_t* data, std::size_t length) override { return peer_->Send(data, length); }
  bool IsOpen() const override { return peer_->IsOpen(); }
  void Close() override { peer_->Close(); }

 private:
  std::shared_ptr<ScriptPeer> peer_;
};

}  // namespace remote_display::test
