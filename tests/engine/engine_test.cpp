#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <functional>
#include <set>
#include <string>

#include "fake_lan.h"
#include "peer_engine/envelope.h"
#include "peer_engine/p2p_engine.h"
#include "peer_engine/peer_list_wire.h"
#include "peer_engine/timings.h"
#include "platform/alert.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "test_records.h"
#include "timing_scale.h"

namespace peer_engine {
namespace {

using test::AddressOf;

constexpr uint16_t kTcpPort = 8955;
constexpr uint16_t kUdpPort = 8956;
constexpr uint32_t kStartStaggerMs = 40;

bool WaitUntil(const std::function<bool()>& condition, uint32_t timeoutMs) {
  const uint64_t deadline = platform::TickCount64() + timeoutMs;
  while (!condition()) {
    if (platform::TickCount64() > deadline) return false;
    platform::Sleep(10);
  }
  return true;
}

std::string UniqueSuffix() { return test::UniqueObjectSuffix(); }

// Engines on one in-process LAN, each on a machine of its own.
class EngineNet {
 public:
  explicit EngineNet(uint32_t scalePercent = 10) { timing_scale::testing::SetScale(scalePercent, 100); }
  ~EngineNet() {
    for (CP2PEngine* engine : engines) engine->StopEngine();
    timing_scale::testing::SetScale(1, 1);
  }

  EngineOptions Options(uint32_t host, std::function<std::unique_ptr<peer_records::CKoPeer>()> own = {}) {
    EngineOptions options;
    options.transport = lan.TransportFor(AddressOf(host));
    options.hostAddresses = [host](std::vector<uint32_t>* addresses) {
      *addresses = {AddressOf(host)};
      return 0;
    };
    options.hostName = [host](std::string* name) {
      *name = "host-" + std::to_string(host);
      return 0;
    };
    options.makeOwnRecord = std::move(own);
    options.objectNameSuffix = UniqueSuffix();
    return options;
  }

  // Engines start a little apart, as machines do. No test depends on the gap, which a
  // loaded machine may close: engines whose start-up waits end together name each other,
  // are refused and announce themselves again. A test that needs to know who names whom
  // starts the engine with StartNaming.
  CP2PEngine* Start(uint32_t host, std::function<std::unique_ptr<peer_records::CKoPeer>()> own = {}) {
    if (!engines.empty()) platform::Sleep(kStartStaggerMs);
    CP2PEngine* engine = CP2PEngine::Create(Options(host, std::move(own)));
    EXPECT_EQ(engine->StartEngine(kTcpPort, kUdpPort, 0), 0);
    engines.push_back(engine);
    return engine;
  }

  // Starts an engine that hears `named` announce itself during its start-up wait and so
  // names it: who names whom is then certain, whatever the scheduler makes of the start
  // times. `named` has announced itself already and waits for answers.
  CP2PEngine* StartNaming(uint32_t host, CP2PEngine* named) {
    EXPECT_EQ(named->mainState(), STATE_INITIATE_DISCOVERY);
    CP2PEngine* engine = Start(host);
    lan.Broadcast(named->OwnAddress(), kUdpPort, EncodeDiscovery(DISC_PEER));
    return engine;
  }

  static std::set<uint32_t> Addresses(CP2PEngine* engine) {
    std::set<uint32_t> addresses;
    HeardPeerNode* list = nullptr;
    uint32_t count = 0;
    if (!engine->GetHeardPeers(&list, &count)) return addresses;
    for (HeardPeerNode* node = list; node != nullptr; node = node->next) {
      if (node->record) addresses.insert(node->record->Details().Address);
    }
    delete list;
    return addresses;
  }

  bool AllSettledWith(const std::set<uint32_t>& expected, uint32_t timeoutMs) {
    const bool settled = WaitUntil(
        [&] {
          for (CP2PEngine* engine : engines) {
            if (engine->mainState() != STATE_MAIN_PEER || engine->reArbitrating()) return false;
            if (Addresses(engine) != expected) return false;
          }
          return true;
        },
        timeoutMs);
    if (!settled) {
      // What each engine holds, for the failure message.
      for (CP2PEngine* engine : engines) {
        std::string held;
        for (uint32_t address : Addresses(engine)) held += " " + std::to_string(address >> 24);
        ADD_FAILURE() << "engine " << (engine->OwnAddress() >> 24) << ": " << MainStateName(engine->mainState())
                      << (engine->reArbitrating() ? " (re-arbitrating)" : "") << ", items " << engine->SocketItemCount() << ", list" << held;
      }
    }
    return settled;
  }

  test::FakeLan lan;
  std::vector<CP2PEngine*> engines;
};

TEST(EngineStart, ResultCodes) {
  EngineNet net;
  // A second engine on the same machine finds the single-instance name taken.
  EngineOptions first = net.Options(1);
  CP2PEngine* a = CP2PEngine::Create(first);
  ASSERT_EQ(a->StartEngine(kTcpPort, kUdpPort, 0), CP2PEngine::kStarted);
  CP2PEngine* twin = CP2PEngine::Create(first);
  EXPECT_EQ(twin->StartEngine(kTcpPort + 2, kUdpPort + 2, 0), CP2PEngine::kAnotherEngine);
  twin->StopEngine();

  // Another machine with the same address: its TCP port is taken, and its broadcast
  // socket is closed again.
  const uint32_t portsBefore = net.lan.BroadcastPortsOpen();
  CP2PEngine* busy = CP2PEngine::Create(net.Options(1));
  EXPECT_EQ(busy->StartEngine(kTcpPort, kUdpPort, 0), CP2PEngine::kListenerFailed);
  EXPECT_EQ(net.lan.BroadcastPortsOpen(), portsBefore);
  busy->StopEngine();

  EngineOptions noSockets = net.Options(2);
  std::static_pointer_cast<test::FakeTransport>(noSockets.transport)->failSockets = true;
  CP2PEngine* c = CP2PEngine::Create(noSockets);
  EXPECT_EQ(c->StartEngine(kTcpPort, kUdpPort, 0), CP2PEngine::kSocketsFailed);
  c->StopEngine();

  EngineOptions noName = net.Options(3);
  noName.hostAddresses = [](std::vector<uint32_t>*) { return 11001; };
  CP2PEngine* d = CP2PEngine::Create(noName);
  EXPECT_EQ(d->StartEngine(kTcpPort, kUdpPort, 0), CP2PEngine::kHostNameFailed);
  d->StopEngine();

  EngineOptions noAddress = net.Options(4);
  noAddress.hostAddresses = [](std::vector<uint32_t>* addresses) {
    addresses->clear();
    return 0;
  };
  CP2PEngine* e = CP2PEngine::Create(noAddress);
  EXPECT_EQ(e->StartEngine(kTcpPort, kUdpPort, 0), CP2PEngine::kNoAddress);
  e->StopEngine();
  a->StopEngine();
}

TEST(EngineStart, RequestedAddressIsMatchedOrForgotten) {
  EngineNet net;
  EngineOptions two = net.Options(5);
  two.hostAddresses = [](std::vector<uint32_t>* addresses) {
    *addresses = {AddressOf(5), AddressOf(6)};
    return 0;
  };
  CP2PEngine* known = CP2PEngine::Create(two);
  ASSERT_EQ(known->StartEngine(kTcpPort, kUdpPort, AddressOf(6)), 0);
  EXPECT_EQ(known->OwnAddress(), AddressOf(6));
  EXPECT_EQ(known->RequestedAddress(), AddressOf(6));
  known->StopEngine();

  two.objectNameSuffix = UniqueSuffix();
  CP2PEngine* unknown = CP2PEngine::Create(two);
  ASSERT_EQ(unknown->StartEngine(kTcpPort, kUdpPort, AddressOf(99)), 0);
  EXPECT_EQ(unknown->OwnAddress(), AddressOf(5));
  EXPECT_EQ(unknown->RequestedAddress(), 0u);
  unknown->StopEngine();
}

TEST(EngineArbitration, LoneEngineSettlesByTheOrphanRule) {
  EngineNet net;
  CP2PEngine* engine = net.Start(1);
  EXPECT_TRUE(WaitUntil([&] { return engine->mainState() == STATE_INITIATE_DISCOVERY; }, 2000));
  EXPECT_TRUE(net.AllSettledWith({AddressOf(1)}, 10000));
}

TEST(EngineArbitration, ThreeEnginesAgreeOnOneList) {
  EngineNet net;
  for (uint32_t host = 1; host <= 3; ++host) net.Start(host);
  EXPECT_TRUE(net.AllSettledWith({AddressOf(1), AddressOf(2), AddressOf(3)}, 20000));
}

TEST(EngineArbitration, RecordersAndPcsAgreeAndALateNewcomerJoins) {
  EngineNet net;
  auto recorder = [](uint32_t host, uint32_t serial) {
    return [host, serial] {
      std::unique_ptr<peer_records::CKoPeer> own = test::UlRecord(0, u"rec-" + std::u16string(1, u'0' + host), serial);
      return own;
    };
  };
  net.Start(1);
  net.Start(2, recorder(2, 42));
  net.Start(3, recorder(3, 43));
  ASSERT_TRUE(net.AllSettledWith({AddressOf(1), AddressOf(2), AddressOf(3)}, 20000));
  CP2PEngine* settled = net.engines.front();
  net.Start(4);
  // While the newcomer re-collects everyone, the settled engines serve their backup:
  // a host never sees the list shrink.
  bool sawReArbitration = false;
  const std::set<uint32_t> full{AddressOf(1), AddressOf(2), AddressOf(3), AddressOf(4)};
  WaitUntil(
      [&] {
        sawReArbitration = sawReArbitration || settled->reArbitrating();
        EXPECT_GE(EngineNet::Addresses(settled).size(), 3u);
        return EngineNet::Addresses(settled) == full && !settled->reArbitrating();
      },
      30000);
  EXPECT_TRUE(sawReArbitration);
  EXPECT_TRUE(net.AllSettledWith(full, 30000));
}

TEST(EngineConnections, WaitSetGrowsAndShrinksInOrder) {
  EngineNet net;
  CP2PEngine* engine = net.Start(1);
  std::vector<std::shared_ptr<test::FakeStream>> clients;
  for (uint32_t i = 0; i < 3; ++i) {
    clients.push_back(net.lan.Dial(AddressOf(20 + i), AddressOf(1), kTcpPort, nullptr));
    ASSERT_NE(clients.back(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return engine->WaitSetCount() == 9 + i; }, 5000));
  }
  const std::vector<platform::Event*> before = engine->WaitSetSnapshot();
  clients[1]->CloseAndNotify();
  ASSERT_TRUE(WaitUntil([&] { return engine->WaitSetCount() == 10; }, 5000));
  const std::vector<platform::Event*> after = engine->WaitSetSnapshot();
  ASSERT_EQ(after.size(), 10u);
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 8, after.begin()));
  EXPECT_EQ(after[8], before[8]);
  EXPECT_EQ(after[9], before[10]);
  clients[0]->CloseAndNotify();
  clients[2]->CloseAndNotify();
  EXPECT_TRUE(WaitUntil([&] { return engine->WaitSetCount() == 8 && engine->SocketItemCount() == 0; }, 5000));
}

TEST(EngineConnections, SixConnectionsAtMostAreTaken) {
  EngineNet net;
  CP2PEngine* engine = net.Start(1);
  std::vector<std::shared_ptr<test::FakeStream>> clients;
  // Each says something at once, as a peer does, so none is taken for a squatter.
  const auto skipped = EncodeMessage(std::vector<uint8_t>{MAX_P2P_CMDS, 0, 0, 0});
  for (uint32_t i = 0; i < 7; ++i) {
    clients.push_back(net.lan.Dial(AddressOf(30 + i), AddressOf(1), kTcpPort, nullptr));
    ASSERT_GT(clients.back()->Send(skipped), 0);
  }
  ASSERT_TRUE(WaitUntil([&] { return engine->SocketItemCount() == 6; }, 5000));
  // The seventh is offered again and again meanwhile; each back-off shows the engine
  // looked at it and left it.
  ASSERT_TRUE(WaitUntil([&] { return net.lan.Backoffs(AddressOf(1)) >= 2; }, 5000));
  EXPECT_EQ(engine->SocketItemCount(), 6u);
  clients[0]->CloseAndNotify();
  // The listener offers the seventh again after its back-off, and now it is taken.
  EXPECT_TRUE(WaitUntil([&] { return engine->SocketItemCount() == 6 && engine->WaitSetCount() == 14; }, 5000));
}

// Connection slots are few: a peer may hold two of them at most, and one that says
// nothing, or begins a message it never finishes, loses its slot.
TEST(EngineConnections, APeerHoldsTwoConnectionsAtMost) {
  EngineNet net;
  CP2PEngine* engine = net.Start(1);
  const auto skipped = EncodeMessage(std::vector<uint8_t>{MAX_P2P_CMDS, 0, 0, 0});
  std::vector<std::shared_ptr<test::FakeStream>> fromOne;
  for (uint32_t i = 0; i < 3; ++i) {
    fromOne.push_back(net.lan.Dial(AddressOf(30), AddressOf(1), kTcpPort, nullptr));
    ASSERT_GT(fromOne.back()->Send(skipped), 0);
    if (i < 2) {
      ASSERT_TRUE(WaitUntil([&] { return engine->SocketItemCount() == i + 1; }, 5000));
    }
  }
  EXPECT_TRUE(WaitUntil([&] { return fromOne[2]->IsClosed(); }, 5000)) << "the third is refused";
  EXPECT_FALSE(fromOne[0]->IsClosed());
  EXPECT_FALSE(fromOne[1]->IsClosed());
  auto other = net.lan.Dial(AddressOf(31), AddressOf(1), kTcpPort, nullptr);
  ASSERT_GT(other->Send(skipped), 0);
  EXPECT_TRUE(WaitUntil([&] { return engine->SocketItemCount() == 3; }, 5000)) << "other peers are still taken";
}

TEST(EngineConnections, SilentConnectionsGiveWayAndAnHonestSeventhIsServed) {
  EngineNet net;
  CP2PEngine* engine = net.Start(1);
  const auto skipped = EncodeMessage(std::vector<uint8_t>{MAX_P2P_CMDS, 0, 0, 0});
  std::vector<uint8_t> wholeThenStarted = skipped;
  wholeThenStarted.insert(wholeThenStarted.end(), skipped.begin(), skipped.begin() + 7);
  const std::vector<std::vector<uint8_t>> sayings = {
      {}, {}, {}, {0x29}, std::vector<uint8_t>(skipped.begin(), skipped.begin() + 12), wholeThenStarted};
  std::vector<std::shared_ptr<test::FakeStream>> squatters;
  for (uint32_t i = 0; i < sayings.size(); ++i) {
    squatters.push_back(net.lan.Dial(AddressOf(30 + i), AddressOf(1), kTcpPort, nullptr));
    if (!sayings[i].empty()) {
      ASSERT_GT(squatters.back()->Send(sayings[i]), 0);
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return engine->SocketItemCount() == 6; }, 5000));
  auto honest = net.lan.Dial(AddressOf(40), AddressOf(1), kTcpPort, nullptr);
  ASSERT_GT(honest->Send(EncodeMessage(std::vector<uint8_t>{P2P_CMD_EXT_NOTIFY, 1, 0xAB})), 0);
  EXPECT_TRUE(WaitUntil([&] { return engine->ExtNotificationCount(1) == 1; }, 10000)) << "the seventh is served";
  for (uint32_t i = 0; i < squatters.size(); ++i) {
    EXPECT_TRUE(WaitUntil([&] { return squatters[i]->IsClosed(); }, 10000)) << "squatter " << i;
  }
  EXPECT_FALSE(honest->IsClosed());
  EXPECT_TRUE(WaitUntil([&] { return engine->SocketItemCount() == 1; }, 5000));
}

// Connections that both ends left open would hold slots at each for good: one on which
// nothing arrives for long is closed, whichever end opened it.
TEST(EngineConnections, AConnectionOnWhichNothingArrivesAnyMoreIsClosed) {
  EngineNet net;
  CP2PEngine* engine = net.Start(1);
  auto client = net.lan.Dial(AddressOf(30), AddressOf(1), kTcpPort, nullptr);
  ASSERT_GT(client->Send(EncodeMessage(std::vector<uint8_t>{MAX_P2P_CMDS, 0, 0, 0})), 0);
  ASSERT_TRUE(WaitUntil([&] { return engine->SocketItemCount() == 1; }, 5000));
  EXPECT_TRUE(WaitUntil([&] { return client->IsClosed(); }, 15000));
  EXPECT_TRUE(WaitUntil([&] { return engine->SocketItemCount() == 0 && engine->WaitSetCount() == 8; }, 5000));
}

// Machines that take every connection offered to them and never say anything.
class SilentPeers {
 public:
  SilentPeers(test::FakeLan& lan, uint32_t firstHost, uint32_t count) {
    stop_ = platform::Event::Create(platform::ResetMode::kManual, false);
    for (uint32_t i = 0; i < count; ++i) {
      transports_.push_back(lan.TransportFor(AddressOf(firstHost + i)));
      listeners_.push_back(transports_.back()->CreateListener());
      EXPECT_TRUE(listeners_.back()->Listen(kTcpPort, nullptr));
    }
    taker_ = platform::Thread::Create([this] { return Take(); });
    for (auto& listener : listeners_) listener->StartAcceptor();
  }
  ~SilentPeers() {
    stop_->Set();
    taker_->Wait(platform::kInfinite);
  }

 private:
  uint32_t Take() {
    std::vector<platform::Event*> events{stop_.get()};
    for (auto& listener : listeners_) events.push_back(listener->AcceptEvent());
    while (true) {
      const uint32_t which = platform::WaitForAny(events, 100);
      if (which == 0) return 0;
      if (which == platform::kWaitTimeout || which >= events.size()) continue;
      StreamListener& listener = *listeners_[which - 1];
      if (auto stream = listener.AdoptPending(nullptr)) streams_.push_back(std::move(stream));
      listener.AcceptedEvent()->Set();
    }
  }

  std::vector<std::shared_ptr<test::FakeTransport>> transports_;
  std::vector<std::unique_ptr<StreamListener>> listeners_;
  std::vector<std::unique_ptr<PeerStream>> streams_;
  platform::EventHandle stop_;
  std::unique_ptr<platform::Thread> taker_;
};

// A settled engine names every newcomer it hears, each on a connection of its own; with
// more of them than the wait set takes, closed connections still go, and the engine is
// back to none once the newcomers' silence has closed them all.
TEST(EngineConnections, ClosedConnectionsGoWhileOthersWaitForTheWaitSet) {
  EngineNet net;
  CP2PEngine* engine = net.Start(1);
  ASSERT_TRUE(net.AllSettledWith({AddressOf(1)}, 10000));
  constexpr uint32_t kNewcomers = 60;
  SilentPeers newcomers(net.lan, 100, kNewcomers);
  // A few at a time: the engine answers a burst of discoveries only as far as its queue
  // of answers reaches.
  constexpr uint32_t kBatch = 10;
  for (uint32_t i = 0; i < kNewcomers; ++i) {
    net.lan.Broadcast(AddressOf(100 + i), kUdpPort, EncodeDiscovery(DISC_PEER));
    if ((i + 1) % kBatch == 0) {
      const uint32_t last = AddressOf(100 + i);
      ASSERT_TRUE(WaitUntil(
          [&] { return net.lan.ConnectAttempts(last) != 0 && engine->OutstandingConnectJobs() == 0; }, 10000));
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return engine->SocketItemCount() > platform::kMaximumWaitObjects - 8; }, 10000))
      << engine->SocketItemCount() << " connections";
  EXPECT_TRUE(WaitUntil([&] { return engine->SocketItemCount() == 0 && engine->WaitSetCount() == 8; }, 20000))
      << engine->SocketItemCount() << " connections, " << engine->WaitSetCount() << " in the wait set";
}

TEST(EngineConnections, UnreachablePeerIsTriedFiveTimes) {
  EngineNet net;
  CP2PEngine* engine = net.Start(1);
  // A discovery from a machine that does not listen: the engine names it arbitrator.
  const auto discovery = EncodeDiscovery(DISC_PEER);
  net.lan.Broadcast(AddressOf(50), kUdpPort, discovery);
  ASSERT_TRUE(WaitUntil([&] { return net.lan.ConnectAttempts(AddressOf(50)) >= 5; }, 10000));
  EXPECT_EQ(engine->mainState(), STATE_PEER_VALIDATE_DETAILS);
  EXPECT_EQ(engine->SocketItemCount(), 0u);
  // The attempts run on a connect worker: once it has no more work, it has given up.
  ASSERT_TRUE(WaitUntil([&] { return engine->OutstandingConnectJobs() == 0; }, 10000));
  EXPECT_EQ(net.lan.ConnectAttempts(AddressOf(50)), 5u);
  EXPECT_EQ(engine->SocketItemCount(), 0u);
}


TEST(EngineArbitration, APeerThatVanishesMidCollectionDoesNotStopTheOthers) {
  EngineNet net;
  net.Start(1);
  net.Start(2);
  CP2PEngine* leaving = net.Start(3);
  ASSERT_TRUE(WaitUntil([&] { return leaving->mainState() >= STATE_PEER_VALIDATE_DETAILS; }, 5000));
  net.engines.pop_back();
  leaving->StopEngine();
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (CP2PEngine* engine : net.engines) {
          if (engine->mainState() != STATE_MAIN_PEER) return false;
          const auto held = EngineNet::Addresses(engine);
          if (held.count(AddressOf(1)) == 0 || held.count(AddressOf(2)) == 0) return false;
        }
        return true;
      },
      20000));
}

TEST(EngineConnections, SubnetFilterAppliesOnceAnAddressWasRequested) {
  EngineNet net;
  EngineOptions options = net.Options(1);
  CP2PEngine* engine = CP2PEngine::Create(options);
  ASSERT_EQ(engine->StartEngine(kTcpPort, kUdpPort, AddressOf(1)), 0);
  net.engines.push_back(engine);
  ASSERT_TRUE(WaitUntil([&] { return engine->mainState() == STATE_INITIATE_DISCOVERY; }, 2000));

  const uint32_t farAway = AddressOf(0x0105);  // 10.0.1.5
  const uint32_t nearby = AddressOf(0x0032);   // 10.0.0.50
  net.lan.Broadcast(farAway, kUdpPort, EncodeDiscovery(DISC_PEER));
  net.lan.Broadcast(nearby, kUdpPort, EncodeDiscovery(DISC_PEER));
  // Only the nearby sender is named arbitrator (and tried, since it does not listen).
  ASSERT_TRUE(WaitUntil([&] { return net.lan.ConnectAttempts(nearby) >= 1; }, 5000));
  EXPECT_EQ(net.lan.ConnectAttempts(farAway), 0u);

  auto far = net.lan.Dial(AddressOf(0x0107), AddressOf(1), kTcpPort, nullptr);
  auto near = net.lan.Dial(AddressOf(0x004D), AddressOf(1), kTcpPort, nullptr);
  ASSERT_TRUE(far && near);
  EXPECT_TRUE(WaitUntil([&] { return far->IsClosed(); }, 5000));
  EXPECT_TRUE(WaitUntil([&] { return engine->SocketItemCount() == 1; }, 5000));
  EXPECT_FALSE(near->IsClosed());
}


TEST(EngineCommands, NotificationsAreQueuedForModulesZeroAndOneWithinTheirBound) {
  EngineNet net;
  CP2PEngine* engine = net.Start(1);
  auto client = net.lan.Dial(AddressOf(40), AddressOf(1), kTcpPort, nullptr);
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return engine->SocketItemCount() == 1; }, 5000));
  const std::vector<uint8_t> toOne = EncodeMessage(std::vector<uint8_t>{P2P_CMD_EXT_NOTIFY, 1, 0xAB});
  const std::vector<uint8_t> toTwo = EncodeMessage(std::vector<uint8_t>{P2P_CMD_EXT_NOTIFY, 2, 0xAB});
  ASSERT_EQ(client->Send(toTwo), static_cast<int>(toTwo.size()));
  for (uint32_t i = 0; i < kMaxQueuedNotifications + 10; ++i) ASSERT_GT(client->Send(toOne), 0);
  EXPECT_TRUE(WaitUntil([&] { return engine->ExtNotificationCount(1) == kMaxQueuedNotifications; }, 5000));
  EXPECT_EQ(engine->ExtNotificationCount(0), 0u);
}


// Engine 2 of `net`, which while `partitioned` hears nobody but an absent peer (at
// address 50) and names it; it then waits in STATE_PEER_VALIDATE_DETAILS.
constexpr uint32_t kAbsentHost = 50;
CP2PEngine* StartStrandedEngine(EngineNet& net, const std::atomic<bool>& partitioned) {
  const uint32_t absent = AddressOf(kAbsentHost);
  net.lan.SetBroadcastFilter([&partitioned, absent](uint32_t sender, uint32_t receiver) {
    return !partitioned.load() || receiver != AddressOf(2) || sender == absent;
  });
  CP2PEngine* stuck = net.Start(2);
  net.lan.Broadcast(absent, kUdpPort, EncodeDiscovery(DISC_PEER));
  EXPECT_TRUE(WaitUntil([&] { return stuck->mainState() == STATE_PEER_VALIDATE_DETAILS; }, 2000));
  return stuck;
}

// An engine that named a peer which never answers would wait in
// STATE_PEER_VALIDATE_DETAILS for ever; the re-broadcast of a collecting arbitrator
// gets it collected after all.
TEST(EngineArbitration, AnEngineWaitingForAnAbsentArbitratorJoinsOneItHears) {
  // Engine 2 hears nobody but the absent peer until engine 1 arbitrates. (Declared
  // first: the engines' broadcasts read it until they are stopped.)
  std::atomic<bool> partitioned{true};
  EngineNet net;
  const uint32_t absent = AddressOf(kAbsentHost);
  ASSERT_EQ(StartStrandedEngine(net, partitioned)->mainState(), STATE_PEER_VALIDATE_DETAILS);
  ASSERT_TRUE(WaitUntil([&] { return net.lan.ConnectAttempts(absent) >= 5; }, 5000));
  // Engine 1 becomes arbitrator of engine 3; engine 2 hears only its re-broadcasts.
  CP2PEngine* arbitrator = net.Start(1);
  ASSERT_TRUE(WaitUntil([&] { return arbitrator->mainState() == STATE_INITIATE_DISCOVERY; }, 5000));
  net.StartNaming(3, arbitrator);
  ASSERT_TRUE(WaitUntil([&] { return arbitrator->mainState() == STATE_ARBITRATOR_COLLECT_PEER_INFO; }, 5000));
  partitioned = false;
  EXPECT_TRUE(net.AllSettledWith({AddressOf(1), AddressOf(2), AddressOf(3)}, 20000));
}

// An engine that announced itself while everyone who heard it was being arbitrated gets
// no answer. Here nobody hears it at all; it hears only a collecting arbitrator's calls
// for peers, names that one and is collected, instead of settling alone once the orphan
// time passed (and staying alone, since it never announces itself again).
TEST(EngineArbitration, AnUnansweredEngineNamesTheArbitratorItHearsCalling) {
  const uint32_t unheard = AddressOf(2);
  EngineNet net;
  net.lan.SetBroadcastFilter([unheard](uint32_t sender, uint32_t) { return sender != unheard; });
  CP2PEngine* arbitrator = net.Start(1);
  ASSERT_TRUE(WaitUntil([&] { return arbitrator->mainState() == STATE_INITIATE_DISCOVERY; }, 5000));
  net.StartNaming(3, arbitrator);
  ASSERT_TRUE(WaitUntil([&] { return arbitrator->mainState() == STATE_ARBITRATOR_COLLECT_PEER_INFO; }, 5000));
  net.Start(2);
  EXPECT_TRUE(net.AllSettledWith({AddressOf(1), AddressOf(2), AddressOf(3)}, 20000));
}

// Two groups that cannot hear each other each name an arbitrator; once they can, the
// arbitrators, both still collecting, confer. Who names whom, and which arbitrator
// offers to confer, is made sure of rather than left to the start times: engines 1 and
// 3 announce themselves first and 2 and 4 hear them while they wait; then the second
// group hears the first one before the first hears it (two arbitrators that hear each
// other at the same moment both offer, and neither leads).
TEST(EngineArbitration, TwoArbitratorsConferAndSettle) {
  enum Reach { kOwnGroup, kFirstGroupToAll, kEveryone };
  std::atomic<int> reach{kOwnGroup};  // read by the engines' broadcasts until they stop
  EngineNet net;
  auto group = [](uint32_t address) { return address == AddressOf(1) || address == AddressOf(2) ? 1 : 2; };
  net.lan.SetBroadcastFilter([&reach, group](uint32_t sender, uint32_t receiver) {
    return reach.load() == kEveryone || group(sender) == group(receiver) ||
           (reach.load() == kFirstGroupToAll && group(sender) == 1);
  });
  CP2PEngine* first = net.Start(1);
  CP2PEngine* second = net.Start(3);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return first->mainState() == STATE_INITIATE_DISCOVERY && second->mainState() == STATE_INITIATE_DISCOVERY;
      },
      5000));
  net.StartNaming(2, first);
  net.StartNaming(4, second);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return first->mainState() == STATE_ARBITRATOR_COLLECT_PEER_INFO &&
               second->mainState() == STATE_ARBITRATOR_COLLECT_PEER_INFO;
      },
      5000));
  reach = kFirstGroupToAll;
  // Engine 3 hears engine 1's next call for peers and offers to confer with it; it
  // collects no more.
  ASSERT_TRUE(WaitUntil([&] { return second->mainState() != STATE_ARBITRATOR_COLLECT_PEER_INFO; }, 10000));
  reach = kEveryone;
  EXPECT_TRUE(net.AllSettledWith({AddressOf(1), AddressOf(2), AddressOf(3), AddressOf(4)}, 30000));
}


TEST(EngineConnections, BroadcastSocketFailureReopensItInTheWaitSetInUse) {
  EngineNet net;
  CP2PEngine* engine = net.Start(1);
  auto a = net.lan.Dial(AddressOf(20), AddressOf(1), kTcpPort, nullptr);
  auto b = net.lan.Dial(AddressOf(21), AddressOf(1), kTcpPort, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return engine->WaitSetCount() == 10; }, 5000));
  const std::vector<platform::Event*> before = engine->WaitSetSnapshot();
  net.lan.FailBroadcastPorts(AddressOf(1));
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto now = engine->WaitSetSnapshot();
        return now.size() == 10 && now[0] != nullptr && now[0] != before[0] && now[1] != before[1];
      },
      5000));
  const std::vector<platform::Event*> reopened = engine->WaitSetSnapshot();
  EXPECT_TRUE(std::equal(before.begin() + 2, before.end(), reopened.begin() + 2));
  a->CloseAndNotify();
  b->CloseAndNotify();
  ASSERT_TRUE(WaitUntil([&] { return engine->WaitSetCount() == 8; }, 5000));
  const std::vector<platform::Event*> inline8 = engine->WaitSetSnapshot();
  EXPECT_EQ(inline8[0], reopened[0]);
  EXPECT_EQ(inline8[1], reopened[1]);
  // And the reopened socket still hears discoveries.
  net.lan.Broadcast(AddressOf(60), kUdpPort, EncodeDiscovery(DISC_PEER));
  EXPECT_TRUE(WaitUntil([&] { return net.lan.ConnectAttempts(AddressOf(60)) >= 1; }, 5000));
}



// Alerts are kept for the test instead of stopping it on a message box.
class CapturedAlerts {
 public:
  CapturedAlerts() { platform::testing::CaptureAlerts(true); }
  ~CapturedAlerts() { platform::testing::CaptureAlerts(false); }

  bool WaitForOne(uint32_t timeoutMs) {
    return WaitUntil(
        [&] {
          for (auto& alert : platform::testing::TakeCapturedAlerts()) alerts.push_back(std::move(alert));
          return !alerts.empty();
        },
        timeoutMs);
  }

  std::vector<platform::testing::CapturedAlert> alerts;
};

// Another thread holds the creation guard for longer than GetInstance waits for it.
TEST(EngineAlerts, AGuardHeldElsewhereIsReportedAndYieldsNoEngine) {
  CapturedAlerts captured;
  EngineOptions options;
  options.objectNameSuffix = UniqueSuffix();
  auto holding = platform::Event::Create(platform::ResetMode::kManual, false);
  auto done = platform::Event::Create(platform::ResetMode::kManual, false);
  auto holder = platform::Thread::Create([&]() -> uint32_t {
    platform::MutexHandle guard = platform::Mutex::Create(true, "P2PEngine" + options.objectNameSuffix);
    holding->Set();
    done->Wait(30000);
    guard->Release();
    return 0;
  });
  ASSERT_EQ(holding->Wait(5000), platform::kWaitObject0);
  EXPECT_EQ(CP2PEngine::GetInstance(options), nullptr);
  done->Set();
  ASSERT_EQ(holder->Wait(5000), platform::kWaitObject0);
  ASSERT_TRUE(captured.WaitForOne(0));
  ASSERT_EQ(captured.alerts.size(), 1u);
  EXPECT_EQ(captured.alerts[0].caption, "Quorell");
  EXPECT_EQ(captured.alerts[0].text, "P2PEngine WaitForSingleObject Error");
  EXPECT_EQ(captured.alerts[0].icon, platform::AlertIcon::kNone);
}

// The broadcast socket fails and cannot be opened again: its slots stay empty, the
// network thread's next wait fails, and the engine can still be stopped.
TEST(EngineAlerts, AFailedWaitOfTheNetworkThreadIsReportedWithAnExclamation) {
  CapturedAlerts captured;
  EngineNet net;
  net.Start(1);
  net.lan.RefuseBroadcastOpens(AddressOf(1));
  net.lan.FailBroadcastPorts(AddressOf(1));
  ASSERT_TRUE(captured.WaitForOne(5000));
  ASSERT_EQ(captured.alerts.size(), 1u);
  EXPECT_EQ(captured.alerts[0].text, "P2P:Wait for multiple objects failed - err: 87");
  EXPECT_EQ(captured.alerts[0].icon, platform::AlertIcon::kExclamation);
}

// Nobody re-broadcasts any more once everyone else has settled: after the orphan time of
// silence the stuck engine announces itself again and is collected like a newcomer.
TEST(EngineArbitration, AStuckEngineAnnouncesItselfAgainAfterTheOrphanTime) {
  std::atomic<bool> partitioned{true};  // read by the engines' broadcasts until they stop
  EngineNet net;
  ASSERT_EQ(StartStrandedEngine(net, partitioned)->mainState(), STATE_PEER_VALIDATE_DETAILS);
  net.Start(1);
  net.Start(3);
  ASSERT_TRUE(WaitUntil(
      [&] { return net.engines[1]->mainState() == STATE_MAIN_PEER && net.engines[2]->mainState() == STATE_MAIN_PEER; },
      10000));
  partitioned = false;
  EXPECT_TRUE(net.AllSettledWith({AddressOf(1), AddressOf(2), AddressOf(3)}, 20000));
}

// An arbitrator dies after it accepted engine 2's record and before it sent the list.
// Engine 2 then hears nothing for the orphan time; instead of settling alone it announces
// itself again, without the dead arbitrator's record, and the settled engine 3 (which
// heard none of this) names it like any newcomer.
TEST(EngineArbitration, AnEngineWhoseArbitratorDiesBeforeTheListAnnouncesItselfAgain) {
  const uint32_t apart = AddressOf(3);
  std::atomic<bool> partitioned{true};  // read by the engines' broadcasts until they stop
  EngineNet net(20);
  net.lan.SetBroadcastFilter([&partitioned, apart](uint32_t sender, uint32_t receiver) {
    return !partitioned.load() || (sender == apart) == (receiver == apart);
  });
  CP2PEngine* settled = net.Start(3);
  ASSERT_TRUE(WaitUntil([&] { return settled->mainState() == STATE_MAIN_PEER; }, 20000));
  CP2PEngine* arbitrator = net.Start(1);
  ASSERT_TRUE(WaitUntil([&] { return arbitrator->mainState() == STATE_INITIATE_DISCOVERY; }, 5000));
  CP2PEngine* orphaned = net.StartNaming(2, arbitrator);
  ASSERT_TRUE(WaitUntil([&] { return orphaned->mainState() == STATE_PEER_ARBITRATED; }, 5000));
  // The collection still pauses twice before anything is dispatched.
  net.engines.erase(std::find(net.engines.begin(), net.engines.end(), arbitrator));
  arbitrator->StopEngine();
  ASSERT_EQ(orphaned->mainState(), STATE_PEER_ARBITRATED) << "the list went out before the arbitrator stopped";
  partitioned = false;
  EXPECT_TRUE(net.AllSettledWith({AddressOf(2), AddressOf(3)}, 30000));
}

// An engine that named one which has already settled is refused; it announces itself
// again at once, without waiting for the orphan time (which the steady chatter here
// never lets run out), and the settled engine names it like any newcomer.
TEST(EngineArbitration, AnEngineRefusedByTheOneItNamedAnnouncesItselfAgain) {
  EngineNet net;
  CP2PEngine* settled = net.Start(1);
  ASSERT_TRUE(WaitUntil([&] { return settled->mainState() == STATE_MAIN_PEER; }, 10000));
  CP2PEngine* late = net.Start(2);
  // Engine 1 seems to announce itself during the start-up wait of engine 2, which names it.
  net.lan.Broadcast(AddressOf(1), kUdpPort, EncodeDiscovery(DISC_PEER));
  const auto chatter = EncodeShortCommand(P2P_CMD_IM_ARB);  // a broadcast nobody acts on
  const uint64_t deadline = platform::TickCount64() + 20000;
  bool agreed = false;
  while (!agreed && platform::TickCount64() < deadline) {
    net.lan.Broadcast(AddressOf(60), kUdpPort, chatter);
    agreed = WaitUntil(
        [&] {
          return late->mainState() == STATE_MAIN_PEER && EngineNet::Addresses(late).size() == 2 &&
                 EngineNet::Addresses(settled).size() == 2;
        },
        500);
  }
  EXPECT_TRUE(agreed);
  EXPECT_TRUE(net.AllSettledWith({AddressOf(1), AddressOf(2)}, 1000));
}

// A slave arbitrator waits for its master to ask for its list and send back the agreed
// one. Here the master (a script on the LAN) gives its details and then nothing more, as
// a master does that vanished or whose list crossed its request: after a while the slave
// hands out its own list, and its peer settles instead of being stranded with it.
TEST(EngineArbitration, ASlaveWhoseMasterFallsSilentDispatchesItsOwnList) {
  EngineNet net;
  CP2PEngine* slave = net.Start(1);
  ASSERT_TRUE(WaitUntil([&] { return slave->mainState() == STATE_INITIATE_DISCOVERY; }, 5000));
  net.StartNaming(3, slave);
  ASSERT_TRUE(WaitUntil([&] { return slave->mainState() == STATE_ARBITRATOR_COLLECT_PEER_INFO; }, 5000));

  // The master listens where the slave will call it, and calls for peers.
  const uint32_t master = AddressOf(9);
  std::unique_ptr<StreamListener> listener = net.lan.TransportFor(master)->CreateListener();
  ASSERT_TRUE(listener->Listen(kTcpPort, platform::Event::Create(platform::ResetMode::kAuto, false)));
  listener->StartAcceptor();
  net.lan.Broadcast(master, kUdpPort, EncodeDiscovery(DISC_ARB));
  ASSERT_EQ(listener->AcceptEvent()->Wait(5000), platform::kWaitObject0);
  std::unique_ptr<PeerStream> toSlave = listener->AdoptPending(nullptr);
  ASSERT_NE(toSlave, nullptr);
  listener->AcceptedEvent()->Set();
  toSlave->StartReader();
  const auto confer = EncodeShortCommand(P2P_CMD_ARB_CONFER);
  ASSERT_TRUE(WaitUntil([&] { return toSlave->QueuedBytes() >= confer.size(); }, 5000));
  std::vector<uint8_t> heard(toSlave->QueuedBytes());
  heard.resize(toSlave->TakeQueued(heard));
  ASSERT_EQ(heard, std::vector<uint8_t>(confer.begin(), confer.end()));
  const auto details = EncodeMessage(EncodeDetailsPayload(*test::Nx5Record(master, "master")));
  ASSERT_EQ(toSlave->Send(details), static_cast<int>(details.size()));
  ASSERT_TRUE(WaitUntil([&] { return slave->mainState() == STATE_ARBITRATOR_CONFER_WITH_MASTER_ARB; }, 5000));

  EXPECT_TRUE(net.AllSettledWith({AddressOf(1), AddressOf(3)}, 20000));
  toSlave->CloseAndNotify();
  listener->CloseAndNotify();
}

// Anyone on the LAN can send a discovery in the name of an address where nobody is. The
// answer waits for that address on a connect worker; here the attempt never ends at all
// (worse than a real one, which times out). The engine that heard it still agrees with
// an honest newcomer meanwhile, whether it had settled already or was still announcing
// itself (then it named the silent address first).
TEST(EngineHostileLan, ASpoofedDiscoveryFromASilentAddressHoldsUpNoOne) {
  struct Case {
    const char* what;
    int32_t stateWhenSpoofed;
  };
  const Case cases[] = {
      {"a settled engine", STATE_MAIN_PEER},
      {"an engine announcing itself", STATE_INITIATE_DISCOVERY},
  };
  for (const Case& c : cases) {
    EngineNet net;
    const uint32_t silent = AddressOf(70);
    net.lan.MakeSilent(silent, true);
    CP2PEngine* victim = net.Start(1);
    ASSERT_TRUE(WaitUntil([&] { return victim->mainState() == c.stateWhenSpoofed; }, 10000)) << c.what;
    net.lan.Broadcast(silent, kUdpPort, EncodeDiscovery(DISC_PEER));
    ASSERT_TRUE(WaitUntil([&] { return net.lan.ConnectsInProgress() == 1; }, 5000)) << c.what;
    net.Start(2);
    EXPECT_TRUE(net.AllSettledWith({AddressOf(1), AddressOf(2)}, 20000)) << c.what;
    EXPECT_EQ(net.lan.ConnectsInProgress(), 1u) << c.what << ": the answer to the silent address is still waiting";
    net.lan.ReleaseHeldConnects();
  }
}

// A stop does not wait for the network: here connection attempts to addresses where
// nobody is, a full queue of answers to spoofed discoveries and a stream of datagrams.
TEST(EngineHostileLan, AnEngineWithWorkPendingStopsWithinItsBound) {
  EngineNet net(50);
  CP2PEngine* engine = net.Start(1);
  ASSERT_TRUE(WaitUntil([&] { return engine->mainState() == STATE_INITIATE_DISCOVERY; }, 5000));
  const auto discovery = EncodeDiscovery(DISC_PEER);
  // Which discoveries are answered depends on the state the engine has reached when it
  // reads them, and a loaded machine may keep the state thread behind the network
  // thread: rounds from new silent addresses go out until every connect worker is busy.
  uint32_t host = 100;
  auto silentRound = [&] {
    for (const uint32_t end = host + 100; host < end; ++host) {
      net.lan.MakeSilent(AddressOf(host));
      net.lan.Broadcast(AddressOf(host), kUdpPort, discovery);
    }
  };
  bool workersBusy = false;
  for (int round = 0; round < 10 && !workersBusy; ++round) {
    silentRound();
    workersBusy = WaitUntil([&] { return net.lan.ConnectsInProgress() >= kConnectWorkers; }, 2000);
  }
  ASSERT_TRUE(workersBusy);
  // With every worker held, a round more than the queue takes: the answers that do not
  // fit are dropped, not queued.
  silentRound();
  EXPECT_TRUE(WaitUntil([&] { return engine->DroppedConnectJobs() > 0; }, 5000));
  EXPECT_LE(engine->OutstandingConnectJobs(), kMaxQueuedConnectJobs + kConnectWorkers);
  for (uint32_t i = 0; i < 2000; ++i) net.lan.Broadcast(AddressOf(2000 + i % 50), kUdpPort, discovery);

  const uint32_t abandonedBefore = CP2PEngine::AbandonedEngines();
  const uint64_t before = platform::TickCount64();
  net.engines.clear();
  engine->StopEngine();
  const uint64_t took = platform::TickCount64() - before;
  std::printf("stop with work pending took %llu ms (bound %u ms)\n", static_cast<unsigned long long>(took),
              timing_scale::Scaled(timings::kStopBoundMs));
  EXPECT_EQ(CP2PEngine::AbandonedEngines(), abandonedBefore) << "a thread was still running at the bound";
  // The bound holds by construction; the slack is for a machine that does not run the
  // stopping thread at once.
  EXPECT_LT(took, timing_scale::Scaled(timings::kStopBoundMs) + 5000u);
}

// A party on the LAN played by the test: it listens where engines call it and speaks
// the commands by hand.
struct ScriptedEnd {
  ScriptedEnd(EngineNet& net, uint32_t host) : lan(net.lan), address(AddressOf(host)) {
    listener = lan.TransportFor(address)->CreateListener();
    EXPECT_TRUE(listener->Listen(kTcpPort, platform::Event::Create(platform::ResetMode::kAuto, false)));
    listener->StartAcceptor();
  }
  ~ScriptedEnd() {
    for (auto& stream : streams) stream->CloseAndNotify();
    listener->CloseAndNotify();
  }
  // The next connection an engine opens to this end; null when none came within the bound.
  PeerStream* Accept(uint32_t timeoutMs) {
    if (listener->AcceptEvent()->Wait(timeoutMs) != platform::kWaitObject0) return nullptr;
    std::unique_ptr<PeerStream> stream = listener->AdoptPending(nullptr);
    listener->AcceptedEvent()->Set();
    if (stream == nullptr) return nullptr;
    stream->StartReader();
    streams.push_back(std::move(stream));
    return streams.back().get();
  }
  // A connection this end opens to an engine.
  PeerStream* Dial(uint32_t engineAddress) {
    std::unique_ptr<PeerStream> stream = lan.TransportFor(address)->Connect(
        engineAddress, kTcpPort, platform::Event::Create(platform::ResetMode::kAuto, false), 1000);
    if (stream == nullptr) return nullptr;
    streams.push_back(std::move(stream));
    return streams.back().get();
  }
  // Announces this end to the LAN while an engine waits at its start, and takes the
  // naming that engine sends it then; null when none came.
  PeerStream* AnnounceAndTakeNaming() {
    lan.Broadcast(address, kUdpPort, EncodeDiscovery(DISC_PEER));
    PeerStream* naming = Accept(5000);
    return naming != nullptr && Heard(naming, P2P_CMD_YOURE_ARB) ? naming : nullptr;
  }
  static bool Heard(PeerStream* stream, Command command) {
    const auto expected = EncodeShortCommand(command);
    if (!WaitUntil([&] { return stream->QueuedBytes() >= expected.size(); }, 5000)) return false;
    std::vector<uint8_t> heard(expected.size());
    heard.resize(stream->TakeQueued(heard));
    return heard == std::vector<uint8_t>(expected.begin(), expected.end());
  }
  static bool Say(PeerStream* stream, std::span<const uint8_t> message) {
    return stream->Send(message) == static_cast<int>(message.size());
  }

  test::FakeLan& lan;
  const uint32_t address;
  std::unique_ptr<StreamListener> listener;
  std::vector<std::unique_ptr<PeerStream>> streams;
};

// An engine whose record its arbitrator took waits for the list and, in that state, can
// neither be named nor name anyone. A newcomer announcing itself just then is named by
// the engines that have settled already and re-collects them; if this engine did not
// name it as well once settled, the others would drop it from their lists in that
// re-arbitration, and it would keep a list without the newcomer. Here the arbitrator
// and the newcomer are scripts, so that the discovery is certain to arrive in the wait.
TEST(EngineArbitration, ANewcomerHeardWhileWaitingForTheListIsNamedOnceSettled) {
  EngineNet net;
  ScriptedEnd arbitrator(net, 9);
  ScriptedEnd newcomer(net, 7);
  CP2PEngine* peer = net.Start(1);
  PeerStream* naming = arbitrator.AnnounceAndTakeNaming();
  ASSERT_NE(naming, nullptr);
  ASSERT_TRUE(ScriptedEnd::Say(naming, EncodeShortCommand(P2P_CMD_REQ_DETAILS)));
  ASSERT_TRUE(ScriptedEnd::Say(naming, EncodeShortCommand(P2P_CMD_REQ_PEER_LIST)));
  ASSERT_TRUE(WaitUntil([&] { return peer->mainState() == STATE_PEER_ARBITRATED; }, 5000));

  net.lan.Broadcast(newcomer.address, kUdpPort, EncodeDiscovery(DISC_PEER));
  // The engine refuses being named while it waits. Its network thread takes a datagram
  // that arrived first before a connection offered later, so once this naming is refused
  // the discovery has been heard, in the wait.
  PeerStream* probe = arbitrator.Dial(AddressOf(1));
  ASSERT_NE(probe, nullptr);
  ASSERT_TRUE(ScriptedEnd::Say(probe, EncodeShortCommand(P2P_CMD_YOURE_ARB)));
  ASSERT_TRUE(WaitUntil([&] { return probe->IsClosed(); }, 5000));
  EXPECT_EQ(peer->mainState(), STATE_PEER_ARBITRATED);

  // The arbitrator hands out its list, and the engine settles.
  PeerStream* dispatch = arbitrator.Dial(AddressOf(1));
  ASSERT_NE(dispatch, nullptr);
  const auto arbitratorRecord = test::Nx5Record(arbitrator.address, "arbitrator");
  const peer_records::CKoPeer* records[] = {arbitratorRecord.get()};
  ASSERT_TRUE(ScriptedEnd::Say(dispatch, EncodeMessage(EncodePeerListPayload(records))));
  ASSERT_TRUE(ScriptedEnd::Say(dispatch, EncodeShortCommand(P2P_CMD_ARB_END)));
  ASSERT_TRUE(WaitUntil([&] { return peer->mainState() == STATE_MAIN_PEER; }, 5000));

  PeerStream* named = newcomer.Accept(10000);
  ASSERT_NE(named, nullptr) << "the newcomer heard while waiting for the list was never named";
  EXPECT_TRUE(ScriptedEnd::Heard(named, P2P_CMD_YOURE_ARB));
}

// Two arbitrators that hear each other's calls at the same moment both offer to
// confer, each takes the other's offer as the master would, and neither leads: both
// hand out what they collected, and the one that finishes first passes its list on to
// every peer it knows, the other arbitrator included, over the connection left from
// the offers. That arbitrator, still collecting, merges it, and its own peers get it
// with its list. Here the other arbitrator is a script.
TEST(EngineArbitration, AnArbitratorMergesTheListOfOneThatOfferedToConferAtTheSameTime) {
  EngineNet net;
  ScriptedEnd other(net, 9);
  CP2PEngine* arbitrator = net.Start(1);
  ASSERT_TRUE(WaitUntil([&] { return arbitrator->mainState() == STATE_INITIATE_DISCOVERY; }, 5000));
  net.StartNaming(3, arbitrator);
  ASSERT_TRUE(WaitUntil([&] { return arbitrator->mainState() == STATE_ARBITRATOR_COLLECT_PEER_INFO; }, 5000));

  // The offer: the engine answers as a master, with its record, and waits for the
  // confirmation that a master's own offer would have brought.
  PeerStream* confer = other.Dial(AddressOf(1));
  ASSERT_NE(confer, nullptr);
  ASSERT_TRUE(ScriptedEnd::Say(confer, EncodeShortCommand(P2P_CMD_ARB_CONFER)));
  ASSERT_TRUE(WaitUntil([&] { return confer->QueuedBytes() > 0; }, 5000));
  // What the other arbitrator collected (itself and a peer of its own), passed on there.
  const uint32_t othersPeer = AddressOf(8);
  const auto otherRecord = test::Nx5Record(other.address, "other");
  const auto peerRecord = test::Nx5Record(othersPeer, "others-peer");
  const peer_records::CKoPeer* records[] = {otherRecord.get(), peerRecord.get()};
  ASSERT_TRUE(ScriptedEnd::Say(confer, EncodeMessage(EncodePeerListPayload(records))));
  EXPECT_TRUE(WaitUntil([&] { return EngineNet::Addresses(arbitrator).count(othersPeer) != 0; }, 5000))
      << "the list passed on to an arbitrator still collecting was dropped";
  EXPECT_TRUE(net.AllSettledWith({AddressOf(1), AddressOf(3), other.address, othersPeer}, 20000));
}

// An engine that announced itself again after a refusal takes being named (two engines
// stranded together name each other); but once an arbitrator has called it and taken its
// record, a naming that follows would only make it a second arbitrator, collecting alone
// what the first one holds already. It refuses that one.
TEST(EngineArbitration, AnEngineThatAnnouncedItselfAgainIsNotNamedOnceAnArbitratorCalledIt) {
  EngineNet net;
  ScriptedEnd refuser(net, 9);
  ScriptedEnd arbitrator(net, 7);
  ScriptedEnd namer(net, 8);
  CP2PEngine* engine = net.Start(2);
  PeerStream* naming = refuser.AnnounceAndTakeNaming();
  ASSERT_NE(naming, nullptr);
  naming->CloseAndNotify();  // a settled engine refuses by closing
  ASSERT_TRUE(WaitUntil([&] { return engine->mainState() == STATE_INITIATE_DISCOVERY; }, 5000))
      << "the refused engine did not announce itself again";

  PeerStream* call = arbitrator.Dial(AddressOf(2));
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(ScriptedEnd::Say(call, EncodeShortCommand(P2P_CMD_IM_ARB)));
  ASSERT_TRUE(WaitUntil([&] { return call->QueuedBytes() > kCommandOffset; }, 5000)) << "no record for the arbitrator";
  ASSERT_TRUE(WaitUntil([&] { return engine->mainState() == STATE_PEER_VALIDATE_DETAILS; }, 5000));

  PeerStream* late = namer.Dial(AddressOf(2));
  ASSERT_NE(late, nullptr);
  ASSERT_TRUE(ScriptedEnd::Say(late, EncodeShortCommand(P2P_CMD_YOURE_ARB)));
  WaitUntil([&] { return late->IsClosed() || engine->mainState() != STATE_PEER_VALIDATE_DETAILS; }, 5000);
  EXPECT_EQ(engine->mainState(), STATE_PEER_VALIDATE_DETAILS) << "it took the naming";
  EXPECT_TRUE(late->IsClosed()) << "the naming was not refused";
}

// Two arbitrators named at the same moment re-announce themselves in step, and each
// offers the other conferring. Crossed, the offers left both collecting alone (three
// pauses and a time-out more). The lower address takes the other's offer, answering with
// its record where the offer came (and closing its own offer's connection, if separate);
// the higher leaves the other's offer unanswered and confirms the record that comes on
// its own: one master, one slave. Both shapes: one connection that carries both offers,
// and one connection for each. And an offer that comes once the other has answered the
// engine's own goes unanswered whichever address is lower: the engine is a slave already.
TEST(EngineArbitration, CrossedConferOffersMakeOneMasterAndOneSlave) {
  struct Case {
    const char* name;
    bool oneConnection;
    bool engineLower;
    bool ownAnsweredFirst = false;
  };
  const Case cases[] = {{"one connection, engine lower", true, true},
                        {"one connection, engine higher", true, false},
                        {"two connections, engine lower", false, true},
                        {"two connections, engine higher", false, false},
                        {"engine lower, its own offer answered first", false, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineNet net;
    ScriptedEnd other(net, c.engineLower ? 9 : 2);
    CP2PEngine* engine = net.Start(5);
    ASSERT_TRUE(WaitUntil([&] { return engine->mainState() == STATE_INITIATE_DISCOVERY; }, 5000));
    net.StartNaming(3, engine);
    ASSERT_TRUE(WaitUntil([&] { return engine->mainState() == STATE_ARBITRATOR_COLLECT_PEER_INFO; }, 5000));

    // The other re-announces itself as arbitrator: the engine offers it conferring, and
    // the other's own offer crosses that one.
    net.lan.Broadcast(other.address, kUdpPort, EncodeDiscovery(DISC_ARB));
    PeerStream* own = other.Accept(5000);
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(ScriptedEnd::Heard(own, P2P_CMD_ARB_CONFER));
    const auto details = EncodeMessage(EncodeDetailsPayload(*test::Nx5Record(other.address, "other")));
    if (c.ownAnsweredFirst) {
      ASSERT_TRUE(ScriptedEnd::Say(own, details));
      ASSERT_TRUE(ScriptedEnd::Heard(own, P2P_CMD_DETAILS_OK));
    }
    PeerStream* theirs = c.oneConnection ? own : other.Dial(AddressOf(5));
    ASSERT_NE(theirs, nullptr);
    ASSERT_TRUE(ScriptedEnd::Say(theirs, EncodeShortCommand(P2P_CMD_ARB_CONFER)));

    if (c.ownAnsweredFirst) {
      EXPECT_FALSE(WaitUntil([&] { return theirs->QueuedBytes() > 0 || theirs->IsClosed(); }, 2000))
          << "a slave already, the engine took the other's offer too";
      EXPECT_EQ(engine->mainState(), STATE_ARBITRATOR_CONFER_WITH_MASTER_ARB);
    } else if (c.engineLower) {
      ASSERT_TRUE(WaitUntil([&] { return theirs->QueuedBytes() > kCommandOffset; }, 5000))
          << "the other's offer got no answer";
      std::vector<uint8_t> heard(theirs->QueuedBytes());
      heard.resize(theirs->TakeQueued(heard));
      EXPECT_EQ(static_cast<int8_t>(heard[kCommandOffset]), P2P_CMD_DETAILS);
      if (!c.oneConnection) {
        EXPECT_TRUE(WaitUntil([&] { return own->IsClosed(); }, 5000)) << "its own offer was left standing";
      }
      ASSERT_TRUE(ScriptedEnd::Say(theirs, EncodeShortCommand(P2P_CMD_DETAILS_OK)));
      EXPECT_TRUE(WaitUntil([&] { return engine->mainState() == STATE_ARBITRATOR_CONFER_WITH_SLAVE_ARBS; }, 5000));
    } else {
      ASSERT_TRUE(ScriptedEnd::Say(own, details));
      EXPECT_TRUE(ScriptedEnd::Heard(own, P2P_CMD_DETAILS_OK));
      EXPECT_TRUE(WaitUntil([&] { return engine->mainState() == STATE_ARBITRATOR_CONFER_WITH_MASTER_ARB; }, 5000));
      if (!c.oneConnection) {
        EXPECT_EQ(theirs->QueuedBytes(), 0u) << "the other's offer was answered as well";
      }
    }
  }
}

// A settled engine whose list grew passes it on to every peer in it, on the connection
// it has to that peer if any. One whose far end has just gone (closed there, the close
// not seen here yet) takes no bytes; the engine tries a fresh connection instead of
// leaving that peer without the list.
TEST(EngineArbitration, AGrownListGoesOnThroughAFreshConnectionWhenTheOldOneIsDead) {
  EngineNet net;
  ScriptedEnd peer(net, 9);
  CP2PEngine* engine = net.Start(1);
  ASSERT_TRUE(net.AllSettledWith({AddressOf(1)}, 10000));
  const auto peerRecord = test::Nx5Record(peer.address, "peer");
  const peer_records::CKoPeer* first[] = {peerRecord.get()};
  std::shared_ptr<test::FakeStream> old =
      net.lan.Dial(peer.address, AddressOf(1), kTcpPort, platform::Event::Create(platform::ResetMode::kAuto, false));
  ASSERT_NE(old, nullptr);
  ASSERT_TRUE(ScriptedEnd::Say(old.get(), EncodeMessage(EncodePeerListPayload(first))));
  ASSERT_TRUE(WaitUntil([&] { return EngineNet::Addresses(engine).count(peer.address) != 0; }, 5000));
  old->Vanish();

  // Another machine hands over a record that the engine's list lacked.
  const uint32_t newcomer = AddressOf(8);
  const auto newcomerRecord = test::Nx5Record(newcomer, "newcomer");
  const peer_records::CKoPeer* second[] = {newcomerRecord.get()};
  ScriptedEnd other(net, 10);
  PeerStream* handOver = other.Dial(AddressOf(1));
  ASSERT_NE(handOver, nullptr);
  ASSERT_TRUE(ScriptedEnd::Say(handOver, EncodeMessage(EncodePeerListPayload(second))));

  PeerStream* fresh = peer.Accept(10000);
  ASSERT_NE(fresh, nullptr) << "the grown list was not passed on to the peer whose connection was dead";
  ASSERT_TRUE(WaitUntil([&] { return fresh->QueuedBytes() > kCommandOffset; }, 5000));
  std::vector<uint8_t> heard(fresh->QueuedBytes());
  heard.resize(fresh->TakeQueued(heard));
  EXPECT_EQ(static_cast<int8_t>(heard[kCommandOffset]), P2P_CMD_PEER_LIST);
}

// A crowd: far more peers than one arbitrator takes connections at a time, so that
// arbitrators collect behind the connection limit, several of them run at once and
// confer, some engines are named by one that has already become a peer, and engines
// stranded together announce themselves again at the same moment.
TEST(EngineArbitration, TwentyFiveEnginesAgreeOnOneList) {
  EngineNet net;
  std::set<uint32_t> all;
  for (uint32_t host = 1; host <= 25; ++host) {
    net.Start(host);
    all.insert(AddressOf(host));
  }
  EXPECT_TRUE(net.AllSettledWith(all, 60000));
}

}  // namespace
}  // namespace peer_engine
