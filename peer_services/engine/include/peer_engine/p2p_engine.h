#pragma once
// CP2PEngine: the peer services engine, one per process. It announces itself by UDP
// broadcast, takes part in naming an arbitrator, exchanges peer records over TCP and
// keeps the agreed peer list for the host.
//
// Threads: the network thread (every socket event: broadcasts, accepts, received data,
// disconnects), the state thread (the main state machine), while this engine arbitrates
// the arbitrator thread, and the connect workers, which answer broadcasts and make the
// connections the network thread must not wait for. Lock order, outer first:
//   arbitration-entry or conferring-entry lock -> socket-item lock -> waitSetLock
//   arbitration-entry or conferring-entry lock -> peer-list lock -> ownRecordLock
//   peer-list lock -> backup-peer-list lock

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "containers.h"
#include "peer_engine/broadcast_reassembler.h"
#include "peer_engine/command_dispatch.h"
#include "peer_engine/connect_jobs.h"
#include "peer_engine/peer_lists.h"
#include "peer_engine/protocol_ids.h"
#include "peer_engine/socket_item.h"
#include "peer_engine/transition_tables.h"
#include "peer_engine/transport.h"
#include "peer_records/ko_peer.h"
#include "platform/alert.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace peer_engine {

// How an engine is built. The defaults are the product's; tools and tests change them.
struct EngineOptions {
  // The sockets. Null: the socket classes of the transport module.
  std::shared_ptr<PeerTransport> transport;
  // This participant's own record. Null: a CNx5Peer with kind code 5 (a PC). A
  // simulated recorder gives a record of its family here.
  std::function<std::unique_ptr<peer_records::CKoPeer>()> makeOwnRecord;
  // The IPv4 addresses of this machine's host name, and the host name itself. Null:
  // the platform's.
  std::function<int(std::vector<uint32_t>*)> hostAddresses;
  std::function<int(std::string*)> hostName;
  // Appended to the name of every named object (mutexes, events), so that tests can run
  // several engines in one process. Empty in the product.
  std::string objectNameSuffix;
};

// What the arbitrator thread carries from one wake-up to the next.
struct ArbitratorCounters {
  uint16_t timeouts = 0;          // compared as 16-bit values, as the counters always were
  uint16_t emptyChecks = 0;
  uint16_t rebroadcasts = 0;
  uint64_t conferringSince = 0;   // when this slave began waiting for its master's list
  bool completionPosted = false;  // this collection's end is posted; the state thread acts on it
};

class EngineProbe;

// The network thread's wait set: these fixed slots first, in this order, then one slot
// per registered connection.
enum WaitSlot : uint32_t {
  kSlotBroadcastData,
  kSlotBroadcastFailed,
  kSlotAccept,
  kSlotListenerClosed,
  kSlotShutdown,
  kSlotConnectionClosed,
  kSlotServerFailed,
  kSlotNewConnection,
  kFixedSlots,  // the first connection's slot
};

class CP2PEngine : private CommandSink {
  friend class EngineProbe;  // tests and fuzzers only

 public:
  // Result codes of StartEngine.
  enum StartResult : int {
    kStarted = 0,
    kSocketsFailed = 1,
    kAnotherEngine = 2,
    kListenerFailed = 3,
    kBroadcastFailed = 4,
    kHostNameFailed = 5,
    kNoAddress = 7,
  };

  // The process's engine, made on first use (with `options` then).
  static CP2PEngine* GetInstance();
  static CP2PEngine* GetInstance(const EngineOptions& options);
  // An engine of its own, outside the process's instance (tests run several). It is
  // destroyed by its StopEngine like the instance.
  static CP2PEngine* Create(const EngineOptions& options);

  virtual ~CP2PEngine();
  CP2PEngine(const CP2PEngine&) = delete;
  CP2PEngine& operator=(const CP2PEngine&) = delete;

  int StartEngine(uint16_t tcpPort, uint16_t udpPort, uint32_t requestedAddress);
  // Shuts down and destroys this engine; the caller's pointer is invalid afterwards.
  int StopEngine();

  bool GetHeardPeers(HeardPeerNode** list, uint32_t* count);

  int32_t mainState() const { return mainState_.load(); }
  bool reArbitrating() const { return peerLists_.ReArbitrating(); }

  // For tests and diagnostics.
  uint32_t OwnAddress();
  uint32_t RequestedAddress() const { return requestedAddress_.load(); }
  uint32_t WaitSetCount();
  std::vector<platform::Event*> WaitSetSnapshot();
  uint32_t SocketItemCount();
  uint32_t ExtNotificationCount(uint32_t module);
  // Datagrams the broadcast queue dropped, the oldest first, since the engine started.
  uint64_t DroppedBroadcasts();
  PeerLists& Lists() { return peerLists_; }
  // Connect jobs queued or running, and those dropped by the limits.
  uint32_t OutstandingConnectJobs() { return connectJobs_.Outstanding(); }
  uint32_t DroppedConnectJobs() { return connectJobs_.Dropped(); }
  // Engines whose threads had not ended within the stop bound: StopEngine returned
  // anyway and left them in memory.
  static uint32_t AbandonedEngines();

  void PostMainEvent(int32_t event);

 private:
  explicit CP2PEngine(EngineOptions options);

  // The steps of StartEngine, in their order. A step that fails returns its result
  // code and leaves undoing to UndoFailedStart, which closes what the steps opened.
  int StartSocketLayer();
  void TakeHostName();
  int ChooseOwnAddress();
  int OpenBroadcastPort();
  int OpenListener();
  void UndoFailedStart(int failure);
  void CreateEventsAndWaitSet();
  void StartThreads();
  void CreateNotificationEvents();

  // Names of named objects, with the test suffix.
  std::string ObjectName(const std::string& name) const;
  // Labels this thread's trace lines with the engine's address.
  void TagTraceLines();
  uint32_t StateThread();
  uint32_t NetworkThread();
  uint32_t ArbitratorThread();
  uint32_t ConnectWorker();
  bool OnNetworkThread() const;
  // Queues an answer to a broadcast from `address` for a connect worker; false when the
  // limits dropped it.
  bool QueueAnswer(uint32_t address, std::function<void()> answer);
  // On the network thread, a send to a peer with no connection is handed to a connect
  // worker instead of waiting for the connection: true when it was (the send happens
  // there, or was dropped at the queue's bound).
  bool DeferUnconnectedSend(uint32_t address, std::function<void()> send);
  // Waits for a thread within the stop deadline; false when it did not end.
  static bool WaitToEnd(std::unique_ptr<platform::Thread>& thread, uint64_t deadline, uint32_t limitMs);

  // Wait set (network thread only changes it).
  bool AddWaitHandle(platform::Event* event);
  void RemoveWaitHandle(platform::Event* event);
  void ReopenBroadcastSocket();
  void RecreateListener();

  // Broadcasts.
  bool SendP2PMessage(std::span<const uint8_t> payload, PeerStream* socket);
  bool SendP2PDiscover();
  void ProcessBroadcastPackets();
  // Traces how many datagrams the full broadcast queue dropped, at most once a gap.
  void TraceDroppedDatagrams();
  void ParseBroadcastPacket(uint32_t sender, std::span<const uint8_t> packet);

  // Main state machine.
  void HandleMainEvent(int32_t event);
  void SetMainState(int32_t state);
  void RunMainAction(MainAction action);
  void StartArbitratorThread();
  // One wake-up of the arbitrator thread; false when the thread is to end.
  bool ArbitratorWake(ArbitratorCounters& counters);
  // True when the pass posted the end of the collection.
  bool CollectPass(uint32_t pass, ArbitratorCounters& counters);
  void ConferWithSlaves();
  void DispatchPeerInfo();
  // Sends the list and the end of arbitration to each arbitration entry, removing it;
  // false when the engine stopped on the way.
  bool DispatchToEntries(std::set<uint32_t>* reached, bool* allReached);
  void PassOnGrownList();
  // An engine whose every naming was refused announces itself again at once instead of
  // waiting out the orphan time.
  void AnnounceAgainAfterRefusal();
  // An engine whose record an arbitrator accepted, and that then heard nothing at all for
  // the orphan time, lost that arbitrator before it sent the list: it announces itself
  // again, with the records of the lost arbitration dropped, instead of settling alone.
  void AnnounceAgainAfterLosingArbitrator();
  // Engines heard announcing themselves while this one waited for its arbitrator's list:
  // remembered then (network thread), named once this engine has settled (state thread).
  void RememberNewcomer(uint32_t address);
  void NameNewcomersHeardWhileArbitrated();

  // Connections.
  void AcceptConnection();
  // `serial`, when given, receives the item's serial, read while the item was known
  // to be in the list.
  SocketItem* FindConnection(uint32_t address, bool open, uint64_t* serial = nullptr);
  // Like FindConnection with `open`, for a send that begins an exchange: only a
  // connection whose state takes `connEvent` is used, else a new one is opened.
  SocketItem* FindConnectionFor(uint32_t address, int32_t connEvent, uint64_t* serial);
  SocketItem* ConnectToPeer(uint32_t address, uint64_t* serial);
  void RegisterNewConnections();
  void ReceiveData(uint32_t slot);
  void HandleDisconnects();
  void RemoveClosedItems();
  // Adds the receive events still waiting to join the wait set; true when a connection
  // is found closed on the way.
  bool RegisterWaitingConnections();
  void RemoveItem(SocketItem* item);
  void CloseItem(SocketItem* item);
  // Closes the accepted connections that have not completed a message within their
  // bound, and every connection on which nothing arrived for the stalled bound; returns
  // the milliseconds until the next one falls due (kInfinite: none).
  uint32_t CloseSilentConnections(uint64_t now);
  // At the connection limit: closes the accepted connection that has been silent the
  // longest, if one has been silent long enough, so that a newcomer gets its slot.
  bool EvictSilentConnection(uint64_t now);
  // The item with that serial while it is in socketItems, else null; the caller holds
  // the socket-item lock for as long as it uses the item.
  SocketItem* LiveItem(uint64_t serial);

  // Commands.
  bool SendShort(uint32_t address, Command command, int32_t connEvent);
  // The three answers to broadcasts: queued for a connect worker, false when dropped.
  bool SendP2PYoureArb(uint32_t address);
  bool SendP2PImArb(uint32_t address);
  bool SendP2PArbConfer(uint32_t address);
  bool SendReqDetails(uint32_t address);
  bool SendReqPeerList(uint32_t address);
  bool SendDetails(uint32_t address);
  bool SendPeerList(uint32_t address);
  bool SendCommandTo(uint32_t address, Command command);
  bool RefreshOwnRecordAddress(bool failWhenUnusable);
  void ProcessReceivedData(SocketItem* item);
  void HandleConnectionEvent(int32_t event, SocketItem* item, std::span<const uint8_t> message);
  // For an offer of conferring arriving on `item` in `state`: the state to take it in, or
  // -1 when it goes unanswered, because this engine's own offer to the same peer stands
  // or an exchange of conferring with that peer is under way (see the .cpp).
  int32_t StateForConferOffer(SocketItem* item, int32_t state);
  // True when a live connection to `address` carries an exchange of conferring, offered
  // either way.
  bool HasConferringConnection(uint32_t address);
  void RunConnAction(const ConnTransition& row, SocketItem* item, std::span<const uint8_t> message);
  // The connection whose event this thread is acting on, if any: what the action sends
  // to that peer goes back on it.
  static SocketItem*& ReplyItem();
  // While one lives, this thread's sends to that connection's peer go on it.
  class ReplyOn {
   public:
    explicit ReplyOn(SocketItem* item) : previous_(ReplyItem()) { ReplyItem() = item; }
    ~ReplyOn() { ReplyItem() = previous_; }
    ReplyOn(const ReplyOn&) = delete;
    ReplyOn& operator=(const ReplyOn&) = delete;

   private:
    SocketItem* previous_;
  };
  void JudgeDetails(SocketItem* item, std::span<const uint8_t> message);
  void TakeArbitratorRecord(std::span<const uint8_t> message);

  // CommandSink, for the item being processed.
  void OnConnectionEvent(ConnEvent event, std::span<const uint8_t> message) override;
  void OnEndArbitration() override;
  void OnPeerList(std::span<const uint8_t> message) override;
  void OnExtNotification(uint8_t module, std::span<const uint8_t> data) override;

  // The user sees these alerts: a message box on Windows.
  static void ReportAlert(const char* text, platform::AlertIcon icon);

  EngineOptions options_;
  std::shared_ptr<PeerTransport> transport_;

  std::unique_ptr<platform::InstanceGuard> instanceMutex_;
  std::atomic<uint32_t> requestedAddress_{0};
  std::unique_ptr<platform::Thread> networkThread_;
  std::unique_ptr<BroadcastPort> broadcastSocket_;
  std::unique_ptr<StreamListener> listener_;
  std::atomic<uint32_t> localAddress_{0};
  bool socketsStarted_ = false;

  std::unique_ptr<peer_records::CKoPeer> ownRecord_;
  platform::CriticalSection ownRecordLock_;

  std::array<platform::Event*, kFixedSlots> inlineWaitSet_{};
  platform::CriticalSection waitSetLock_;
  std::vector<platform::Event*> heapWaitSet_;  // in use while connections are registered
  bool usingHeapWaitSet_ = false;
  uint32_t waitSetCount_ = kFixedSlots;

  platform::EventHandle shutdownEvent_;
  platform::EventHandle connCloseEvent_;
  platform::EventHandle serverFailEvent_;
  platform::EventHandle newConnEvent_;
  platform::EventHandle stateChangeEvent_;
  platform::EventHandle arbitratorEvent_;
  std::array<platform::EventHandle, kExtModuleCount> extNotificationEvents_;

  GuardedList<SocketItem*> socketItems_;
  BroadcastReassembler partialPackets_;
  std::array<GuardedList<ExtModuleNotification*>, kExtModuleCount> extNotifications_;

  uint16_t tcpPort_ = 0;
  uint16_t udpPort_ = 0;

  std::array<std::atomic<uint32_t>, MAX_STATE_EVENTS> pendingEvents_{};
  std::atomic<int32_t> mainState_{STATE_START};
  std::unique_ptr<platform::Thread> stateThread_;
  std::atomic<uint32_t> firstHeardPeer_{0};

  GuardedList<ArbitrationEntry*> arbitrationEntries_;
  GuardedList<ArbitrationEntry*> conferEntries_;
  PeerLists peerLists_;
  std::atomic<uint32_t> requestListAtConfer_{0};
  std::unique_ptr<platform::Thread> arbitratorThread_;
  std::atomic<bool> arbitratorRunning_{false};
  // The size of the list this engine was handed (a peer) or began handing out (an
  // arbitrator) in its last arbitration; 0 while none. A list that grows beyond it
  // afterwards holds peers that some of the others were never sent.
  std::atomic<uint32_t> agreedCount_{0};
  std::atomic<bool> passOnPending_{false};
  // Set once the engine announced itself again after waiting in vain for its arbitrator.
  std::atomic<bool> announcedAgain_{false};
  // Set by the network thread when a naming was refused; the state thread acts on it.
  std::atomic<bool> namingRefused_{false};
  // Set by the network thread when the orphan time ran out while the engine waited for
  // its arbitrator's list; the state thread acts on it.
  std::atomic<bool> arbitratorLost_{false};
  uint64_t lastAnnouncedAgainAt_ = 0;  // state thread only
  // Bounded: anyone on the LAN can send discoveries.
  static constexpr std::size_t kMaxRememberedNewcomers = 16;
  platform::CriticalSection newcomersLock_;
  std::vector<uint32_t> newcomersHeardWhileArbitrated_;

  // The dropped-datagram count last traced, and when (network thread only).
  uint64_t droppedTraced_ = 0;
  uint64_t droppedTracedAt_ = 0;

  // The connection whose received data the network thread is dispatching.
  SocketItem* dispatchItem_ = nullptr;

  // Serials of SocketItems: entries that outlive a connection name it by its serial,
  // which no later connection has, never by its address in memory.
  std::atomic<uint64_t> lastSerial_{0};
  ConnectJobs connectJobs_;
  platform::EventHandle connectJobEvent_;
  std::vector<std::unique_ptr<platform::Thread>> connectWorkers_;
  // Set first thing in StopEngine: long loops end early.
  std::atomic<bool> stopping_{false};
};

}  // namespace peer_engine
