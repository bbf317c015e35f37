#pragma once
// An in-process network for engine tests: every engine gets a transport bound to one
// host address of the same LAN. Broadcasts reach every open broadcast port of the same
// port number (the sender's own included, as on a real LAN); connections are pairs of
// in-memory streams, handed to the listener the way the socket classes hand them over.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "peer_engine/transport.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace peer_engine::test {

class FakeLan;
class FakeListener;

// One side of an in-memory connection.
class FakeStream : public PeerStream {
 public:
  FakeStream(uint32_t peerAddress, platform::EventHandle closeEvent, bool readerRunning);
  ~FakeStream() override;

  int Send(std::span<const uint8_t> bytes) override;
  void CloseAndNotify() override;
  bool IsConnected() const override { return !closed_.load(); }
  bool IsClosed() const override { return closed_.load(); }
  uint32_t PeerAddress() const override { return peerAddress_; }
  uint32_t QueuedBytes() const override;
  std::size_t TakeQueued(std::span<uint8_t> out) override;
  void SetDataEvent(platform::EventHandle event) override;
  void StartReader() override;

  // Closes this side without the close reaching the other, as a machine that vanished
  // does: there the connection looks open until a send to it fails.
  void Vanish() { closed_.store(true); }

  static void Link(const std::shared_ptr<FakeStream>& a, const std::shared_ptr<FakeStream>& b);
  void SetCloseEvent(platform::EventHandle event);

 private:
  void Deliver(std::span<const uint8_t> bytes);
  void PeerClosed();

  const uint32_t peerAddress_;
  mutable std::mutex mutex_;
  std::deque<uint8_t> queue_;
  platform::EventHandle dataEvent_;
  platform::EventHandle closeEvent_;
  bool readerRunning_;
  bool closePending_ = false;  // the peer closed before the reader ran
  std::atomic<bool> closed_{false};
  std::weak_ptr<FakeStream> peer_;
};

// A stream the engine owns, forwarding to a shared side (the other side may outlive it).
class OwnedStream : public PeerStream {
 public:
  explicit OwnedStream(std::shared_ptr<FakeStream> side) : side_(std::move(side)) {}
  ~OwnedStream() override { side_->CloseAndNotify(); }
  int Send(std::span<const uint8_t> bytes) override { return side_->Send(bytes); }
  void CloseAndNotify() override { side_->CloseAndNotify(); }
  bool IsConnected() const override { return side_->IsConnected(); }
  bool IsClosed() const override { return side_->IsClosed(); }
  uint32_t PeerAddress() const override { return side_->PeerAddress(); }
  uint32_t QueuedBytes() const override { return side_->QueuedBytes(); }
  std::size_t TakeQueued(std::span<uint8_t> out) override { return side_->TakeQueued(out); }
  void SetDataEvent(platform::EventHandle event) override { side_->SetDataEvent(std::move(event)); }
  void StartReader() override { side_->StartReader(); }

 private:
  std::shared_ptr<FakeStream> side_;
};

class FakeTransport : public PeerTransport {
 public:
  FakeTransport(FakeLan& lan, uint32_t address) : lan_(lan), address_(address) {}
  std::unique_ptr<BroadcastPort> CreateBroadcastPort() override;
  std::unique_ptr<StreamListener> CreateListener() override;
  std::unique_ptr<PeerStream> Connect(uint32_t address, uint16_t port, platform::EventHandle closeEvent,
                                      uint32_t timeoutMs) override;
  int StartSockets() override { return failSockets ? 10093 : 0; }
  void StopSockets() override {}

  std::atomic<bool> failSockets{false};

 private:
  FakeLan& lan_;
  const uint32_t address_;
};

class FakeLan {
 public:
  FakeLan() = default;
  ~FakeLan();

  std::shared_ptr<FakeTransport> TransportFor(uint32_t address);

  // Sends a datagram as `sender` to every open broadcast port on `port`.
  void Broadcast(uint32_t sender, uint16_t port, std::span<const uint8_t> bytes);
  // Opens a connection from `from` to a listener at `to`:`port`; the returned side is the
  // caller's. Null when nobody listens there.
  std::shared_ptr<FakeStream> Dial(uint32_t from, uint32_t to, uint16_t port, platform::EventHandle closeEvent);

  uint32_t ConnectAttempts(uint32_t to);
  // Connection attempts to a silent address get no answer: each one fails when the time-out
  // the caller gave has passed, as on a LAN where nobody has the address. A held one
  // instead waits until ReleaseHeldConnects (at most kMaxHoldMs), as a connect that never
  // ends would.
  static constexpr uint32_t kMaxHoldMs = 60000;
  void MakeSilent(uint32_t address, bool hold = false);
  void ReleaseHeldConnects();
  // Attempts that are waiting for an answer now.
  uint32_t ConnectsInProgress();
  // Waits as an attempt to `to` would: false at once when `to` is not silent.
  bool WaitOutSilence(uint32_t to, uint32_t timeoutMs);
  // How often the engine at `address` answered an offered connection with a back-off.
  uint32_t Backoffs(uint32_t address);
  // Makes the broadcast ports of `address` report a failure, as a stopped reader does.
  void FailBroadcastPorts(uint32_t address);
  // From now on broadcast ports of `address` fail to open, as a port taken by another
  // program does.
  void RefuseBroadcastOpens(uint32_t address);
  // Lets a test keep broadcasts of some senders from some receivers (a partition);
  // connections are not affected. Empty: every broadcast reaches everyone.
  void SetBroadcastFilter(std::function<bool(uint32_t sender, uint32_t receiver)> filter);
  uint32_t BroadcastPortsOpen();

  // Used by the fake endpoints.
  struct Port;
  void Register(Port* port);
  void Unregister(Port* port);
  bool RegisterListener(uint32_t address, uint16_t port, FakeListener* listener);
  void UnregisterListener(uint32_t address, uint16_t port, FakeListener* listener);
  void CountBackoff(uint32_t address);
  bool RefusesBroadcastOpens(uint32_t address);

 private:
  std::mutex mutex_;
  std::set<Port*> ports_;
  std::map<std::pair<uint32_t, uint16_t>, FakeListener*> listeners_;
  std::map<uint32_t, uint32_t> attempts_;
  std::map<uint32_t, uint32_t> backoffs_;
  std::set<uint32_t> refusedOpens_;
  std::map<uint32_t, bool> silent_;  // address -> held
  uint32_t inProgress_ = 0;
  platform::EventHandle released_ = platform::Event::Create(platform::ResetMode::kManual, false);
  std::function<bool(uint32_t, uint32_t)> filter_;
};

}  // namespace peer_engine::test
