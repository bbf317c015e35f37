// One engine connection driven through the received-data path with no thread and no
// socket (the path the connection fuzzer takes): commands are handled only once whole,
// details are judged, peer lists are merged, and the replies go out on the connection.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peer_engine/engine_probe.h"
#include "peer_engine/envelope.h"
#include "peer_engine/peer_list_wire.h"
#include "peer_engine/timings.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "platform/trace.h"
#include "test_records.h"

namespace peer_engine {
namespace {

using test::AddressOf;

// A connection's far end that keeps the command byte of every message sent on it.
std::unique_ptr<ProbeStream> RecordingStream(uint32_t peer, std::vector<int8_t>* sent, bool* closed) {
  return std::make_unique<ProbeStream>(
      peer, [sent](std::span<const uint8_t> bytes) { sent->push_back(CommandOf(bytes)); }, closed);
}

class ConnectionProbe : public ::testing::Test {
 protected:
  // Every connection attempt fails at once; the tests use the connection they made.
  static EngineOptions Options() { return EngineProbe::OfflineOptions(AddressOf(1), "probe"); }

  SocketItem* Connect(int32_t mainState, int32_t connState) {
    probe.SetMainState(mainState);
    return probe.AddConnection(kPeer, RecordingStream(kPeer, &sent, &closed), connState);
  }

  std::set<uint32_t> Listed() {
    std::set<uint32_t> addresses;
    HeardPeerNode* list = nullptr;
    uint32_t count = 0;
    if (!probe.Engine().GetHeardPeers(&list, &count)) return addresses;
    for (HeardPeerNode* node = list; node != nullptr; node = node->next) {
      if (node->record) addresses.insert(node->record->Details().Address);
    }
    delete list;
    return addresses;
  }

  const uint32_t kPeer = AddressOf(2);
  EngineProbe probe{Options(), AddressOf(1)};
  std::vector<int8_t> sent;
  bool closed = false;
};

TEST_F(ConnectionProbe, ACommandIsHandledOnlyOnceItsLastByteArrived) {
  SocketItem* item = Connect(STATE_INITIATE_DISCOVERY, CONN_INIT);
  const auto youreArb = EncodeShortCommand(P2P_CMD_YOURE_ARB);
  probe.Receive(item, std::span<const uint8_t>(youreArb).first(7));
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(item->state.load(), CONN_INIT);
  EXPECT_EQ(probe.ArbitrationEntryCount(), 0u);
  EXPECT_TRUE(item->reassembly.partial);

  probe.Receive(item, std::span<const uint8_t>(youreArb).subspan(7));
  EXPECT_EQ(sent, std::vector<int8_t>{P2P_CMD_REQ_DETAILS}) << "the named arbitrator asks for the details";
  EXPECT_EQ(item->state.load(), CONN_ARB_REQ_DETAILS_FROM_PEER);
  EXPECT_EQ(probe.ArbitrationEntryCount(), 1u);
  EXPECT_TRUE(probe.MainEventPending(DISCOVER_RESPONSE_YOURE_ARB));
  EXPECT_TRUE(item->reassembly.buffer.empty());
}

TEST_F(ConnectionProbe, TheArbitratorTakesValidDetailsAndRefusesOthers) {
  const std::vector<uint8_t> valid = EncodeMessage(EncodeDetailsPayload(*test::UlRecord(kPeer, u"rec", 42)));
  const std::vector<uint8_t> shortRecord = EncodeMessage(std::vector<uint8_t>{P2P_CMD_DETAILS, 1, 2, 3, 4});
  struct Case {
    const char* what;
    const std::vector<uint8_t>& message;
    bool taken;
    std::vector<int8_t> replies;
    int32_t state;
  };
  const Case cases[] = {
      {"a valid record", valid, true, {P2P_CMD_REQ_PEER_LIST}, CONN_ARB_PEER_PLIST_REQUESTED},
      {"a record shorter than its header", shortRecord, false, {P2P_CMD_DETAILS_NOTOK}, CONN_ARB_PEER_INVALID},
  };
  for (const Case& c : cases) {
    EngineProbe fresh(Options(), AddressOf(1));
    fresh.SetMainState(STATE_ARBITRATOR_COLLECT_PEER_INFO);
    std::vector<int8_t> replies;
    bool shut = false;
    SocketItem* item = fresh.AddConnection(kPeer, RecordingStream(kPeer, &replies, &shut),
                                           CONN_ARB_REQ_DETAILS_FROM_PEER);
    fresh.Receive(item, c.message);
    EXPECT_EQ(replies, c.replies) << c.what;
    EXPECT_EQ(item->state.load(), c.state) << c.what;
    EXPECT_EQ(fresh.Engine().Lists().PeerCount(), c.taken ? 2u : 1u) << c.what;
    EXPECT_EQ(fresh.ArbitrationEntryCount(), c.taken ? 1u : 0u) << c.what;
    EXPECT_EQ(shut, c.taken) << c.what << ": a taken peer's connection ends once its list is asked for";
  }
}

TEST_F(ConnectionProbe, APeerWaitingForItsArbitratorMergesTheListItGets) {
  SocketItem* item = Connect(STATE_PEER_ARBITRATED, CONN_PEER_WAIT_ARB_CALL);
  auto arbitrator = test::Nx5Record(AddressOf(3), "arb");
  auto recorder = test::UlRecord(AddressOf(4), u"rec", 7);
  const peer_records::CKoPeer* records[] = {arbitrator.get(), recorder.get()};
  probe.Receive(item, EncodeMessage(EncodePeerListPayload(records)));
  EXPECT_EQ(Listed(), (std::set<uint32_t>{AddressOf(1), AddressOf(3), AddressOf(4)}));
  EXPECT_TRUE(probe.MainEventPending(RECVD_NEW_PEER_LIST));
}

// A conferring slave's entry outlives its connection. A later connection, to another
// peer, may be given the very memory the first one had; the entry must not take it for
// its own: here the master, unable to reach the gone slave, would close it.
TEST_F(ConnectionProbe, AnEntryWhoseConnectionWentNeverTouchesALaterOne) {
  SocketItem* slave = Connect(STATE_ARBITRATOR_COLLECT_PEER_INFO, CONN_ARB_RECVD_ARB_CONFER);
  probe.Receive(slave, EncodeShortCommand(P2P_CMD_DETAILS_OK));
  ASSERT_EQ(probe.ConferEntryCount(), 1u);
  slave->peerSocket->CloseAndNotify();
  const void* gone = slave;
  probe.RemoveConnection(slave);

  // Connections come and go until one lands where the slave's was (the allocator hands
  // the freed block out again at once; a checking allocator never does, and then the
  // case is only that of any other connection).
  const uint32_t other = AddressOf(3);
  std::vector<int8_t> otherSent;
  bool otherClosed = false;
  SocketItem* later = nullptr;
  for (int attempt = 0; attempt < 16 && later != gone; ++attempt) {
    if (later != nullptr) probe.RemoveConnection(later);
    otherClosed = false;
    later = probe.AddConnection(other, RecordingStream(other, &otherSent, &otherClosed), CONN_ARB_CONFER_PLIST_RECVD);
  }
  if (later != gone) std::printf("note: no connection was given the gone one's memory\n");

  probe.ConferWithSlaves();
  EXPECT_EQ(probe.ConferEntryCount(), 0u) << "a slave whose connection is gone counts as done";
  EXPECT_TRUE(probe.MainEventPending(PEER_LIST_COLLECTION_COMPLETE));
  EXPECT_FALSE(otherClosed) << "the later connection was closed in the gone slave's place";
  EXPECT_EQ(later->state.load(), CONN_ARB_CONFER_PLIST_RECVD) << "the later connection was driven as the slave's";
  // Its far end lives on this test's stack.
  probe.RemoveConnection(later);
}

// An arbitrator that posted the end of its collection may wake again before the state
// thread acted on it: records that came in during its last pause signal it. It repeats
// the post at once; another collection pass would first sit out a settled pause while
// every peer waits for the list.
TEST_F(ConnectionProbe, AnArbitratorWokenAfterPostingItsEndSitsOutNoFurtherPause) {
  probe.SetMainState(STATE_ARBITRATOR_COLLECT_PEER_INFO);
  probe.AddArbitrationEntry(kPeer, true);
  ArbitratorCounters counters;
  counters.rebroadcasts = 2;  // two settled wake-ups announced the arbitrator again already
  // The third settled wake-up; its pause ends at once on the stopping probe.
  ASSERT_TRUE(probe.ArbitratorWake(counters));
  ASSERT_TRUE(probe.MainEventPending(PEER_LIST_COLLECTION_COMPLETE));
  probe.ClearMainEvent(PEER_LIST_COLLECTION_COMPLETE);

  // Woken again in the collecting state, with pauses that now last.
  probe.SetStopping(false);
  auto wake = platform::Thread::Create([&] { return probe.ArbitratorWake(counters) ? 1u : 0u; });
  ASSERT_NE(wake, nullptr);
  const bool ended = wake->Wait(timings::kSettledPauseMs / 2) == platform::kWaitObject0;
  probe.SetStopping(true);  // ends the pause it may sit in
  ASSERT_EQ(wake->Wait(10000), platform::kWaitObject0);
  EXPECT_TRUE(ended) << "the wake-up sat out a settled pause after the end of the collection was posted";
  EXPECT_TRUE(probe.MainEventPending(PEER_LIST_COLLECTION_COMPLETE));
}

// The second pass of a settled wake-up follows the first one's pause, during which the
// state thread may have moved on: a collecting arbitrator re-announces itself, and one
// that became another's slave meanwhile does not, or arbitrators still collecting would
// confer with it and wait for an agreed list it never sends.
TEST_F(ConnectionProbe, OnlyAStillCollectingArbitratorAnnouncesItselfAfterItsPause) {
  probe.AddArbitrationEntry(kPeer, true);
  struct Case {
    int32_t stateAfterPause;
    bool announces;
  };
  for (const Case& c : {Case{STATE_ARBITRATOR_COLLECT_PEER_INFO, true},
                        Case{STATE_ARBITRATOR_CONFER_WITH_MASTER_ARB, false},
                        Case{STATE_ARBITRATOR_DISPATCH_PEER_INFO, false}}) {
    SCOPED_TRACE(MainStateName(c.stateAfterPause));
    probe.SetRequestListAtConfer(false);
    probe.ClearMainEvent(PEER_LIST_COLLECTION_COMPLETE);
    probe.SetMainState(c.stateAfterPause);
    ArbitratorCounters counters;
    EXPECT_FALSE(probe.CollectPass(1, counters));
    EXPECT_EQ(counters.rebroadcasts, c.announces ? 1u : 0u);
    EXPECT_EQ(probe.RequestListAtConfer(), c.announces);
    // Nor does one that has re-announced itself twice post the end of a collection that
    // is no longer running.
    counters.rebroadcasts = 2;
    EXPECT_EQ(probe.CollectPass(1, counters), c.announces);
    EXPECT_EQ(probe.MainEventPending(PEER_LIST_COLLECTION_COMPLETE), c.announces);
  }
}

// Two engines that named each other and then both became arbitrators keep that naming's
// connection open. Announcing an arbitrator, naming one and opening conferring each
// begin an exchange, which only a connection in its first state takes: sent on the
// left-over connection, the command would go unhandled at both ends.
TEST_F(ConnectionProbe, ACommandBeginningAnExchangeSkipsALeftOverConnection) {
  SocketItem* leftOver = Connect(STATE_ARBITRATOR_COLLECT_PEER_INFO, CONN_PEER_ARB_REQ_SENT);
  struct Case {
    Command command;
    int32_t event;
    int32_t stateAfter;
  };
  for (const Case& c : {Case{P2P_CMD_ARB_CONFER, SEND_ARB_CONFER, CONN_ARB_CONFER_START},
                        Case{P2P_CMD_IM_ARB, SEND_IM_ARB, CONN_ARB_REQ_DETAILS_FROM_PEER}}) {
    SCOPED_TRACE(ConnStateName(c.stateAfter));
    sent.clear();
    // No connection can be opened on the probe: the send fails, the left-over one untouched.
    EXPECT_FALSE(probe.SendShort(kPeer, c.command, c.event));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(leftOver->state.load(), CONN_PEER_ARB_REQ_SENT);

    // A connection in its first state takes it, with what its action sends (the request
    // for the record that follows announcing an arbitrator) on the same connection.
    std::vector<int8_t> freshSent;
    bool freshClosed = false;
    SocketItem* fresh = probe.AddConnection(kPeer, RecordingStream(kPeer, &freshSent, &freshClosed), CONN_INIT);
    EXPECT_TRUE(probe.SendShort(kPeer, c.command, c.event));
    EXPECT_EQ(fresh->state.load(), c.stateAfter);
    EXPECT_TRUE(sent.empty()) << "sent on the left-over connection";
    ASSERT_FALSE(freshSent.empty());
    EXPECT_EQ(freshSent.back(), c.command);
    fresh->peerSocket->CloseAndNotify();
    probe.RemoveConnection(fresh);
  }
}

// The answer to a command goes back on the connection it came on, even where an older
// connection to the same peer comes first.
TEST_F(ConnectionProbe, AnAnswerGoesBackOnTheConnectionOfItsExchange) {
  SocketItem* leftOver = Connect(STATE_ARBITRATOR_COLLECT_PEER_INFO, CONN_PEER_ARB_REQ_SENT);
  std::vector<int8_t> conferSent;
  bool conferClosed = false;
  SocketItem* confer = probe.AddConnection(kPeer, RecordingStream(kPeer, &conferSent, &conferClosed), CONN_INIT);
  probe.Receive(confer, EncodeShortCommand(P2P_CMD_ARB_CONFER));
  EXPECT_EQ(confer->state.load(), CONN_ARB_RECVD_ARB_CONFER);
  EXPECT_EQ(conferSent, std::vector<int8_t>{P2P_CMD_DETAILS});
  EXPECT_TRUE(sent.empty()) << "the record went on the left-over connection";
  EXPECT_EQ(leftOver->state.load(), CONN_PEER_ARB_REQ_SENT);
  confer->peerSocket->CloseAndNotify();
  probe.RemoveConnection(confer);
}

// A slave may confer with a master whose own conferring is complete already, which is
// then dispatching: the slave still gets the agreed list, or it would wait out its time
// for a master's list with all the peers it collected.
TEST_F(ConnectionProbe, ASlaveAcceptedWhileTheMasterDispatchesGetsTheAgreedList) {
  SocketItem* slave = Connect(STATE_ARBITRATOR_DISPATCH_PEER_INFO, CONN_ARB_RECVD_ARB_CONFER);
  probe.SetRequestListAtConfer(true);
  probe.Receive(slave, EncodeShortCommand(P2P_CMD_DETAILS_OK));
  ASSERT_EQ(probe.ConferEntryCount(), 1u);
  ASSERT_EQ(sent, std::vector<int8_t>{P2P_CMD_REQ_PEER_LIST});
  // Its list came in on that request.
  slave->state.store(CONN_ARB_CONFER_PLIST_RECVD);
  sent.clear();
  ArbitratorCounters counters;
  EXPECT_TRUE(probe.ArbitratorWake(counters));
  EXPECT_EQ(probe.ConferEntryCount(), 0u);
  EXPECT_EQ(sent, std::vector<int8_t>{P2P_CMD_PEER_LIST});
  EXPECT_EQ(slave->state.load(), CONN_ARB_DISTRIB_FINAL_PLIST);
}

// What the master sends a slave goes on the slave's exchange, even where a connection
// left from when one of the two collected the other comes first: that one may be closed
// at the far end, or in a state that drops the list.
TEST_F(ConnectionProbe, TheMasterSendsItsListOnTheSlavesExchange) {
  std::vector<int8_t> leftOverSent;
  bool leftOverClosed = false;
  SocketItem* leftOver =
      probe.AddConnection(kPeer, RecordingStream(kPeer, &leftOverSent, &leftOverClosed), CONN_PEER_DISCONNECT_WAIT);
  SocketItem* slave = Connect(STATE_ARBITRATOR_CONFER_WITH_SLAVE_ARBS, CONN_ARB_RECVD_ARB_CONFER);
  probe.Receive(slave, EncodeShortCommand(P2P_CMD_DETAILS_OK));
  ArbitratorCounters counters;
  probe.ArbitratorWake(counters);
  EXPECT_EQ(sent, std::vector<int8_t>{P2P_CMD_REQ_PEER_LIST}) << "the request went elsewhere";
  slave->state.store(CONN_ARB_CONFER_PLIST_RECVD);
  sent.clear();
  EXPECT_TRUE(probe.ArbitratorWake(counters));
  EXPECT_EQ(sent, std::vector<int8_t>{P2P_CMD_PEER_LIST});
  EXPECT_EQ(slave->state.load(), CONN_ARB_DISTRIB_FINAL_PLIST);
  EXPECT_TRUE(leftOverSent.empty()) << "the left-over connection carried the slave's part";
  leftOver->peerSocket->CloseAndNotify();
  probe.RemoveConnection(leftOver);
}

// Connection attempts that hang until the test lets them fail, as attempts on a busy
// peer whose listener's queue is full do until their time-out.
class GatedTransport : public PeerTransport {
 public:
  std::unique_ptr<BroadcastPort> CreateBroadcastPort() override { return nullptr; }
  std::unique_ptr<StreamListener> CreateListener() override { return nullptr; }
  std::unique_ptr<PeerStream> Connect(uint32_t, uint16_t, platform::EventHandle, uint32_t) override {
    std::unique_lock<std::mutex> hold(lock_);
    ++attempts_;
    changed_.notify_all();
    changed_.wait(hold, [this] { return open_; });
    return nullptr;
  }
  int StartSockets() override { return 0; }
  void StopSockets() override {}

  bool WaitForAttempt(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return attempts_ != 0; });
  }
  void Open() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int attempts_ = 0;
  bool open_ = false;
};

// An arbitrator handing out its list may spend seconds connecting to a busy peer. The
// network thread meanwhile still judges the records that come in: it once waited for a
// lock the dispatch held across the connect, read nothing for that long, and the
// engines dispatching to this one stalled in turn.
TEST_F(ConnectionProbe, RecordsAreJudgedWhileTheArbitratorConnectsToABusyPeer) {
  auto transport = std::make_shared<GatedTransport>();
  EngineOptions options = Options();
  options.transport = transport;
  // The far end of the record's connection outlives the engine, which closes it last.
  std::vector<int8_t> replies;
  bool shut = false;
  EngineProbe arbitrator(options, AddressOf(1));
  arbitrator.SetMainState(STATE_ARBITRATOR_DISPATCH_PEER_INFO);
  arbitrator.AddArbitrationEntry(AddressOf(7), true);
  std::thread dispatch([&arbitrator] {
    ArbitratorCounters counters;
    arbitrator.ArbitratorWake(counters);
  });
  std::promise<void> judged;
  std::future<void> judgedFuture = judged.get_future();
  std::thread network;
  if (transport->WaitForAttempt(5000)) {
    SocketItem* item =
        arbitrator.AddConnection(kPeer, RecordingStream(kPeer, &replies, &shut), CONN_ARB_REQ_DETAILS_FROM_PEER);
    const std::vector<uint8_t> record = EncodeMessage(EncodeDetailsPayload(*test::UlRecord(kPeer, u"rec", 42)));
    network = std::thread([&arbitrator, &judged, item, record] {
      arbitrator.Receive(item, record);
      judged.set_value();
    });
    EXPECT_EQ(judgedFuture.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the record waited for the connect";
  } else {
    ADD_FAILURE() << "the dispatch made no connection attempt";
  }
  arbitrator.SetStopping(true);
  transport->Open();
  if (network.joinable()) network.join();
  dispatch.join();
}

// A peer list is merged only where the exchange asks for one, and however many lists
// one connection sends, the list stays within what one message carries.
TEST_F(ConnectionProbe, PeerListsAreMergedOnlyWhereExpectedAndWithinTheCap) {
  auto listOf = [](uint32_t first, uint32_t count) {
    std::vector<std::unique_ptr<peer_records::CKoPeer>> owned;
    std::vector<const peer_records::CKoPeer*> records;
    for (uint32_t n = first; n < first + count; ++n) {
      owned.push_back(test::UlRecord(AddressOf(n), u"fake"));
      records.push_back(owned.back().get());
    }
    return EncodeMessage(EncodePeerListPayload(records));
  };
  struct Case {
    const char* what;
    int32_t mainState;
    int32_t connState;
    bool merged;
  };
  const Case cases[] = {
      {"a settled engine hears a new arbitration's list", STATE_MAIN_PEER, CONN_NORMAL, true},
      {"an arbitrator gets the list it asked a peer for", STATE_ARBITRATOR_COLLECT_PEER_INFO,
       CONN_ARB_PEER_PLIST_REQUESTED, true},
      {"a peer that sent its record and waits to be let go", STATE_PEER_ARBITRATED, CONN_PEER_DISCONNECT_WAIT, false},
      {"a settled engine, on a connection left from its arbitration", STATE_MAIN_PEER, CONN_ARB_RECVD_ARB_CONFER,
       true},
      {"an arbitrator that still waits for the peer's record", STATE_ARBITRATOR_COLLECT_PEER_INFO,
       CONN_ARB_REQ_DETAILS_FROM_PEER, false},
      {"an arbitrator whose offer to confer crossed the other's", STATE_ARBITRATOR_COLLECT_PEER_INFO,
       CONN_ARB_CONFER_START, true},
      {"an arbitrator that took the other's offer as its master", STATE_ARBITRATOR_COLLECT_PEER_INFO,
       CONN_ARB_RECVD_ARB_CONFER, true},
      {"a peer not settled yet, on the connection that brought its arbitrator's list", STATE_PEER_ARBITRATED,
       CONN_ARB_CONFER_PLIST_RECVD, true},
      {"an arbitrator handing out, on a connection that brought it a list", STATE_ARBITRATOR_DISPATCH_PEER_INFO,
       CONN_ARB_CONFER_PLIST_RECVD, true},
  };
  for (const Case& c : cases) {
    EngineProbe fresh(Options(), AddressOf(1));
    fresh.SetMainState(c.mainState);
    bool shut = false;
    std::vector<int8_t> replies;
    SocketItem* item = fresh.AddConnection(kPeer, RecordingStream(kPeer, &replies, &shut), c.connState);
    fresh.Receive(item, listOf(10, 3));
    EXPECT_EQ(fresh.Engine().Lists().PeerCount(), c.merged ? 4u : 1u) << c.what;
  }

  // A flood over one connection of a settled engine: list after list of new records.
  SocketItem* item = Connect(STATE_MAIN_PEER, CONN_NORMAL);
  for (uint32_t round = 0; round < 20; ++round) {
    probe.Receive(item, listOf(10 + round * kMaxPeerListRecords, kMaxPeerListRecords));
    ASSERT_LE(probe.Engine().Lists().PeerCount(), kMaxListedPeers) << "round " << round;
  }
  EXPECT_EQ(probe.Engine().Lists().PeerCount(), kMaxListedPeers);
  EXPECT_EQ(Listed().count(AddressOf(10 + 19 * kMaxPeerListRecords)), 0u) << "the last list was refused";
}

// The engine's trace lines switched on into a file of the caller's own while it lives.
class TraceCapture {
 public:
  TraceCapture()
      : file_(std::filesystem::temp_directory_path() /
              ("engine_trace_" + std::to_string(platform::TickCount64()) + ".log")) {
    platform::SetEnvironmentValue("RL_TRACE_QUORELL", file_.string().c_str());
    platform::ResetTraceSettings();
  }
  ~TraceCapture() {
    Stop();
    std::filesystem::remove(file_);
  }
  // Switches the traces off again and returns what they wrote.
  std::string Stop() {
    platform::SetEnvironmentValue("RL_TRACE_QUORELL", nullptr);
    platform::ResetTraceSettings();
    std::ifstream in(file_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  const std::filesystem::path file_;
};

// A command that a connection state does not handle is traced with the text that state
// prints.
TEST_F(ConnectionProbe, AnUnhandledCommandIsTracedWithTheTextOfItsState) {
  struct Case {
    int32_t state;
    Command command;
    const char* line;
  };
  const Case cases[] = {
      {CONN_NORMAL, P2P_CMD_DETAILS_OK, "Peer Services: UNHANDLED EVENT! CONN_NORMAL - RECV_DETAILS_OK"},
      {CONN_PRE_SEND_DETAILS, P2P_CMD_ARB_END, "Peers Services: UNHANDLED EVENT! CONN_PRE_SEND_DETAILS - RECV_ARB_END"},
      {CONN_PEER_DETAIL_REQ_RECVD, P2P_CMD_ARB_END, "Peer Services: UNHANDLED EVENT!!!"},
  };
  TraceCapture traces;
  for (const Case& c : cases) {
    EngineProbe fresh(Options(), AddressOf(1));
    fresh.SetMainState(STATE_MAIN_PEER);
    bool shut = false;
    std::vector<int8_t> replies;
    SocketItem* item = fresh.AddConnection(kPeer, RecordingStream(kPeer, &replies, &shut), c.state);
    fresh.Receive(item, EncodeShortCommand(c.command));
    EXPECT_EQ(item->state.load(), c.state) << c.line;
  }
  const std::string text = traces.Stop();
  for (const Case& c : cases) EXPECT_NE(text.find(c.line), std::string::npos) << c.line << "\n" << text;
}

}  // namespace
}  // namespace peer_engine
