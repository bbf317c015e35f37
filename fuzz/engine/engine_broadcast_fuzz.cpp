// A running engine's handling of discovery broadcasts after reassembly: what it makes of
// each packet (kind, sender, its own state) and how it answers: events for its state
// machine, a connection to the sender with "you are arbitrator", "I am arbitrator" or a
// confer request. The engine runs its own threads on an in-process network; its
// transport accepts every outgoing connection and checks each message sent on it.
//
// Input: datagrams, each a header byte (bits 0-1: which of four senders; bit 2: from the
// engine's own address; bit 3: pause first, so the state machine can move on), a length
// byte and that many bytes. The engine starts afresh for each input. With
// RL_FUZZ_WRITE_SEEDS=DIR the target writes discovery scripts made by the envelope's
// encoder into DIR at start.
//
// Checks: everything sent, on a connection or as a broadcast, is one framed message; the
// engine takes every datagram that holds bytes within a bound; its state stays in range and it keeps at
// most a connection per sender.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <memory>
#include <span>
#include <vector>

#include "fake_lan.h"
#include "fuzz_support.h"
#include "peer_engine/engine_probe.h"
#include "peer_engine/envelope.h"
#include "peer_engine/p2p_engine.h"
#include "peer_engine/protocol_ids.h"
#include "platform/process.h"
#include "platform/time.h"
#include "timing_scale.h"

using namespace peer_engine;

namespace {

constexpr uint32_t kOwnAddress = 0x0100000A;  // 10.0.0.1
constexpr uint16_t kTcpPort = 18955;
constexpr uint16_t kUdpPort = 18956;
constexpr std::size_t kMostDatagrams = 64;
constexpr uint64_t kTakeBoundMs = 5000;

using fuzz_support::Require;

void CheckFramed(std::span<const uint8_t> bytes) {
  const auto start = PeekEnvelope(bytes);
  Require(start && start->length == bytes.size() && HasValidFrame(bytes));
}

// The far end of a connection the engine opened: the probe's stream, which takes every
// message and answers none, checking each; its first close also sets the engine's close
// event.
class AcceptingStream final : public ProbeStream {
 public:
  AcceptingStream(uint32_t peer, platform::EventHandle closeEvent)
      : ProbeStream(peer, CheckFramed), closeEvent_(std::move(closeEvent)) {}
  void CloseAndNotify() override {
    if (notified_.exchange(true)) return;
    ProbeStream::CloseAndNotify();
    if (closeEvent_) closeEvent_->Set();
  }

 private:
  platform::EventHandle closeEvent_;
  std::atomic<bool> notified_{false};
};

// The in-process network's broadcast port, with every datagram the engine sends checked.
class CheckingPort final : public BroadcastPort {
 public:
  explicit CheckingPort(std::unique_ptr<BroadcastPort> inner) : inner_(std::move(inner)) {}
  bool Open(uint16_t port, uint32_t preferredAddress) override { return inner_->Open(port, preferredAddress); }
  void Close() override { inner_->Close(); }
  void StartReader() override { inner_->StartReader(); }
  platform::Event* DataEvent() override { return inner_->DataEvent(); }
  platform::Event* FailEvent() override { return inner_->FailEvent(); }
  int Send(std::span<const uint8_t> bytes) override {
    CheckFramed(bytes);
    return inner_->Send(bytes);
  }
  bool ChooseBroadcastAddress(uint32_t preferredAddress) override {
    return inner_->ChooseBroadcastAddress(preferredAddress);
  }
  uint32_t QueuedDatagrams() override { return inner_->QueuedDatagrams(); }
  uint32_t QueuedBytes() override { return inner_->QueuedBytes(); }
  uint64_t DroppedDatagrams() override { return inner_->DroppedDatagrams(); }
  bool TakeDatagram(std::vector<uint8_t>* bytes, uint32_t* sender) override {
    return inner_->TakeDatagram(bytes, sender);
  }

 private:
  std::unique_ptr<BroadcastPort> inner_;
};

class AcceptingTransport final : public test::FakeTransport {
 public:
  using FakeTransport::FakeTransport;
  std::unique_ptr<BroadcastPort> CreateBroadcastPort() override {
    return std::make_unique<CheckingPort>(FakeTransport::CreateBroadcastPort());
  }
  std::unique_ptr<PeerStream> Connect(uint32_t address, uint16_t, platform::EventHandle closeEvent, uint32_t) override {
    return std::make_unique<AcceptingStream>(address, std::move(closeEvent));
  }
};

void WriteSeeds(const std::filesystem::path& directory) {
  const auto peer = EncodeDiscovery(DISC_PEER);
  const auto arb = EncodeDiscovery(DISC_ARB);
  auto datagram = [](uint8_t header, std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out = {header, static_cast<uint8_t>(bytes.size())};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
  };
  auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  const std::span<const uint8_t> peerBytes(peer), arbBytes(arb);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } seeds[] = {
      {"peer_discovers", datagram(0, peerBytes)},
      {"arbitrator_discovers", datagram(1, arbBytes)},
      {"own_echo_then_peer", join({datagram(4, peerBytes), datagram(2, peerBytes)})},
      {"peer_then_arbitrator_later", join({datagram(0, peerBytes), datagram(8 | 1, arbBytes), datagram(8 | 3, peerBytes)})},
      {"split_over_two", join({datagram(2, peerBytes.first(6)), datagram(2, peerBytes.subspan(6))})},
  };
  for (const auto& seed : seeds) fuzz_support::WriteSeed(directory, seed.name, seed.bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const auto seeds = fuzz_support::SeedDirectory()) WriteSeeds(*seeds);
  // The state machine's waits and pauses: a hundredth of the product's.
  timing_scale::testing::SetScale(1, 100);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  test::FakeLan lan;
  EngineOptions options;
  options.transport = std::make_shared<AcceptingTransport>(lan, kOwnAddress);
  options.hostAddresses = [](std::vector<uint32_t>* addresses) {
    *addresses = {kOwnAddress};
    return 0;
  };
  options.hostName = [](std::string* name) {
    *name = "fuzz-host";
    return 0;
  };
  // Named objects are machine-wide: another run of this target must not find this one's.
  static const std::string suffix = "-broadcast-fuzz-" + std::to_string(platform::CurrentProcessId());
  options.objectNameSuffix = suffix;
  CP2PEngine* engine = CP2PEngine::Create(options);
  Require(engine->StartEngine(kTcpPort, kUdpPort, 0) == CP2PEngine::kStarted);
  BroadcastPort* port = EngineProbe::BroadcastPortOf(*engine);
  Require(port != nullptr);

  std::span<const uint8_t> input(data, size);
  for (std::size_t count = 0; input.size() >= 2 && count < kMostDatagrams; ++count) {
    const uint8_t header = input[0];
    const std::size_t length = std::min<std::size_t>(input[1], input.size() - 2);
    const std::span<const uint8_t> datagram = input.subspan(2, length);
    input = input.subspan(2 + length);
    // 10.0.0.2 to 10.0.0.5, in network order, or the engine's own address.
    const uint32_t sender = (header & 4) != 0 ? kOwnAddress : 0x0000000Au | ((2u + (header & 3u)) << 24);
    if ((header & 8) != 0) platform::Sleep(2);
    lan.Broadcast(sender, kUdpPort, datagram);
    const uint64_t deadline = platform::TickCount64() + kTakeBoundMs;
    // An empty datagram is left queued until bytes come behind it, as the engine only
    // takes datagrams while bytes are queued.
    while (port->QueuedBytes() != 0) {
      Require(platform::TickCount64() < deadline);
      platform::Sleep(0);
    }
    const int32_t state = engine->mainState();
    Require(state >= 0 && state < STATE_LAST_STATE);
    Require(engine->SocketItemCount() <= 5);
  }
  // Stopping joins the network thread, which finishes the packet it holds first.
  engine->StopEngine();
  return 0;
}
