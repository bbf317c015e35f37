#pragma once
// The engine's result: the peer list, its own record first and every other participant
// keyed by IPv4 address, and the backup copy that is served to the host while a new
// arbitration rebuilds the list. The host reads both only through snapshots of copies.

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "containers.h"
#include "peer_records/ko_peer.h"
#include "platform/sync.h"

namespace peer_engine {

// One node of the host's snapshot. Destroying a node destroys its record and then the
// nodes after it, so destroying the first one frees the whole chain.
struct HeardPeerNode {
  std::unique_ptr<peer_records::CKoPeer> record;  // null when the copy failed
  HeardPeerNode* next = nullptr;                  // owned

  HeardPeerNode() = default;
  ~HeardPeerNode();
  HeardPeerNode(const HeardPeerNode&) = delete;
  HeardPeerNode& operator=(const HeardPeerNode&) = delete;
};

// The peer list holds at most this many records, the own record included: as many as
// one peer-list message carries. A longer list could never be handed on whole, so its
// holder would disagree with every engine it told; and anyone on the LAN can send lists,
// so the bound also keeps what they cost. When the list is full, a record a peer sent of
// itself (a details message) takes the place of one that was only heard of in a list;
// records heard of in a list are then refused.
inline constexpr uint32_t kMaxListedPeers = 200;

class PeerLists {
 public:
  // `ownRecord` (kept by the engine, guarded by `ownRecordLock`) becomes element 0 of
  // both lists for their whole life.
  PeerLists(peer_records::CKoPeer* ownRecord, platform::CriticalSection& ownRecordLock);
  ~PeerLists();
  PeerLists(const PeerLists&) = delete;
  PeerLists& operator=(const PeerLists&) = delete;

  // True when the list took the record (it now owns it and `record` is empty); false
  // when a record with the same Address is there already, which `update` then brings
  // up to date unless it is the own record, or when the list is full. A null record
  // counts as taken. `update` is set for the records that peers send of themselves,
  // clear for those merged from peer lists (see kMaxListedPeers). Looks the address up
  // in constant time.
  bool AddPeer(std::unique_ptr<peer_records::CKoPeer>& record, bool update);

  // Replaces the backup's copies with fresh copies of the peer list.
  void CopyToBackup();
  void TrimPeerList();
  void TrimBackupList();

  // A settled engine asked for its list by a new arbitrator keeps serving the old list
  // from the backup while the new one is collected. Does nothing when already doing so.
  void BeginReArbitration();

  // The host's snapshot: copies of every element, own record first. False (and count
  // 0) when the chosen list is empty. Never waits for the peer-list lock: when the
  // list is busy the backup is served.
  bool GetHeardPeers(HeardPeerNode** list, uint32_t* count);

  // The payload of a peer-list message built from the list under its lock.
  std::vector<uint8_t> EncodePeerListPayload();

  bool ReArbitrating() const { return reArbitrating_.load() != 0; }
  void SetReArbitrating(bool on) { reArbitrating_.store(on ? 1 : 0); }

  uint32_t PeerCount();
  uint32_t BackupCount();
  // Copies of the peer list's records other than the own one (tests, diagnostics).
  std::vector<std::unique_ptr<peer_records::CKoPeer>> CopyPeers();
  platform::CriticalSection& PeerListLock() { return peerList_.lock; }

 private:
  static void Trim(GuardedList<peer_records::CKoPeer*>& list);
  // Makes room in a full list for a record a peer sent of itself: drops the last record
  // that was only heard of in a list. False when every record was sent first-hand.
  bool DropHeardOfRecord();
  bool Snapshot(GuardedList<peer_records::CKoPeer*>& list, HeardPeerNode** first, uint32_t* count);

  peer_records::CKoPeer* const ownRecord_;
  platform::CriticalSection& ownRecordLock_;
  GuardedList<peer_records::CKoPeer*> peerList_;
  // The records of peerList_ after the own one, by Address, and whether the peer sent
  // the record itself; guarded by peerList_.lock.
  struct Listed {
    peer_records::CKoPeer* record = nullptr;
    bool firstHand = false;
  };
  std::unordered_map<uint32_t, Listed> byAddress_;
  GuardedList<peer_records::CKoPeer*> backupPeerList_;
  std::atomic<uint32_t> reArbitrating_{0};
};

}  // namespace peer_engine
