#pragma once
// White-box access to one engine for tests and fuzzers: an engine prepared the way
// StartEngine prepares it, minus its sockets and threads, whose connections are fed
// bytes directly through the path the network thread takes for received data. Nothing
// in the product uses it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "peer_engine/p2p_engine.h"

namespace peer_engine {

// A connection's far end for a probed engine: connected until closed, handing every
// message the engine sends to `onSend`; `closed`, when given, follows the close.
class ProbeStream : public PeerStream {
 public:
  using SendHook = std::function<void(std::span<const uint8_t>)>;
  ProbeStream(uint32_t peer, SendHook onSend, bool* closed = nullptr);
  int Send(std::span<const uint8_t> bytes) override;
  void CloseAndNotify() override;
  bool IsConnected() const override { return !closed_; }
  bool IsClosed() const override { return closed_; }
  uint32_t PeerAddress() const override { return peer_; }
  uint32_t QueuedBytes() const override { return 0; }
  std::size_t TakeQueued(std::span<uint8_t>) override { return 0; }
  void SetDataEvent(platform::EventHandle) override {}
  void StartReader() override {}

 private:
  const uint32_t peer_;
  SendHook onSend_;
  bool* closedFlag_;
  // Read by a running engine's threads while another one may close it.
  std::atomic<bool> closed_{false};
};

class EngineProbe {
 public:
  // The engine's outgoing connection attempts end at the first failure, so a transport
  // whose Connect fails costs no retry pauses.
  explicit EngineProbe(const EngineOptions& options, uint32_t ownAddress);
  // Options for an engine with no network at all: every connection attempt fails at once
  // and the machine has the one address given.
  static EngineOptions OfflineOptions(uint32_t ownAddress, const std::string& hostName);
  ~EngineProbe();
  EngineProbe(const EngineProbe&) = delete;
  EngineProbe& operator=(const EngineProbe&) = delete;

  CP2PEngine& Engine() { return *engine_; }

  void SetMainState(int32_t state);
  void SetRequestListAtConfer(bool request);

  // A connection from `address` in `state`, as if accepted and registered.
  SocketItem* AddConnection(uint32_t address, std::unique_ptr<PeerStream> stream, int32_t state);
  // Appends bytes to the connection's reassembly buffer and frames and handles them.
  void Receive(SocketItem* item, std::span<const uint8_t> bytes);
  // True while the item is in the engine's list of connections.
  bool HasConnection(const SocketItem* item);
  // Removes a closed connection as the network thread does once it saw the close.
  void RemoveConnection(SocketItem* item);
  // One wake-up of the arbitrator thread in STATE_ARBITRATOR_CONFER_WITH_SLAVE_ARBS.
  void ConferWithSlaves();

  // One wake-up of the arbitrator thread in whatever main state the engine is in, with
  // the counters the thread carries between wake-ups.
  bool ArbitratorWake(ArbitratorCounters& counters);
  // A short command to `address` raising `connEvent` on the connection it goes on, as
  // the engine's sending operations send it.
  bool SendShort(uint32_t address, Command command, int32_t connEvent);
  // One pass of a collecting arbitrator's wake-up (0 or 1); true when it posted the end.
  bool CollectPass(uint32_t pass, ArbitratorCounters& counters);
  bool RequestListAtConfer();
  // An arbitration entry for `address`, whose record has arrived when `settled`.
  void AddArbitrationEntry(uint32_t address, bool settled);
  // The probed engine starts as a stopping one (its pauses end at once); a test that
  // needs a pause to last clears that, and sets it again to end the pause.
  void SetStopping(bool stopping);

  bool MainEventPending(int32_t event);
  void ClearMainEvent(int32_t event);
  uint32_t ArbitrationEntryCount();
  uint32_t ConferEntryCount();

  // The broadcast port of a started engine (null before StartEngine).
  static BroadcastPort* BroadcastPortOf(CP2PEngine& engine);

 private:
  CP2PEngine* engine_;
};

}  // namespace peer_engine
