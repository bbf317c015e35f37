/*
 * Maintains a working list and a backup list of peer records, both headed by the same own record,
 * plus an address index over the other working entries. Each list has its own lock and the own
 * record has a third; where they nest, the order is working list, backup list, own record.
 * Starting a re-arbitration copies the working list to the backup, raises a flag and empties the
 * working list, while readers of heard peers are served from the backup.
 */
#include "peer_engine/peer_lists.h"

#include "peer_engine/peer_list_wire.h"
#include "peer_records/peer_factory.h"
#include "platform/trace.h"

namespace peer_engine {

using peer_records::CKoPeer;

namespace {
constexpr auto kChannel = platform::TraceChannel::kQuorell;
}

HeardPeerNode::~HeardPeerNode() {
  // Iteratively, so that a long chain cannot exhaust the stack.
  HeardPeerNode* node = next;
  next = nullptr;
  while (node != nullptr) {
    HeardPeerNode* following = node->next;
    // Cleared first because delete runs this destructor again; a node still linked would free the
    // rest of the chain, which the loop visits next.
    node->next = nullptr;
    delete node;
    node = following;
  }
}

PeerLists::PeerLists(CKoPeer* ownRecord, platform::CriticalSection& ownRecordLock)
    : ownRecord_(ownRecord), ownRecordLock_(ownRecordLock) {
  // Both lists hold the same pointer, not copies. Trimming stops at one element, so the own record
  // is not deleted there and must stay valid as long as the lists use it.
  peerList_.list.AddHead(ownRecord_);
  backupPeerList_.list.AddHead(ownRecord_);
}

PeerLists::~PeerLists() {
  TrimPeerList();
  TrimBackupList();
}

static_assert(kMaxListedPeers <= kMaxPeerListRecords, "the list is handed on in one message");

// Ownership leaves the caller's pointer only when the record is really added; on a false return
// the caller still holds it.
bool PeerLists::AddPeer(std::unique_ptr<CKoPeer>& record, bool update) {
  if (record == nullptr) return true;
  platform::CriticalSectionLock hold(peerList_.lock);
  const uint32_t address = record->Details().Address;
  {
    platform::CriticalSectionLock own(ownRecordLock_);
    if (ownRecord_->Details().Address == address) return false;
  }
  // The first element is the own record, compared above under its own lock.
  const auto known = byAddress_.find(address);
  if (known != byAddress_.end()) {
    if (update) {
      // Copying into the existing object keeps the pointers in the list and the index valid.
      // Without update, a known entry is left as it is, so firstHand is not lost.
      known->second.record->CopyFrom(*record);
      known->second.firstHand = true;
    }
    return false;
  }
  // The count includes the own record. Only an update may push out another entry; a record merely
  // heard of is turned away when the list is full.
  if (peerList_.list.GetCount() >= kMaxListedPeers && !(update && DropHeardOfRecord())) {
    RL_TRACE(kChannel, "Peer Services: peer list full (%u), %X not added", kMaxListedPeers, address);
    return false;
  }
  CKoPeer* added = record.release();
  peerList_.list.AddTail(added);
  byAddress_[address] = Listed{added, update};
  RL_TRACE(kChannel, "Added a peer to the list : %X\n", address);
  return true;
}

bool PeerLists::DropHeardOfRecord() {
  // The caller holds peerList_.lock. Only a full list comes here.
  CKoPeer* last = nullptr;
  // Each match overwrites the previous one, so the match nearest the tail is dropped. With A
  // first-hand, B and C heard of, and D first-hand, C goes.
  peerList_.list.ForEachAfterHead([this, &last](CKoPeer* peer) {
    const auto listed = byAddress_.find(peer->Details().Address);
    if (listed != byAddress_.end() && !listed->second.firstHand) last = peer;
  });
  if (last == nullptr) return false;
  RL_TRACE(kChannel, "Peer Services: peer list full, %X heard of in a list makes room", last->Details().Address);
  // The address is read from the record itself, so the index entry must go before the delete.
  byAddress_.erase(last->Details().Address);
  peerList_.list.Remove(last);
  delete last;
  return true;
}

void PeerLists::CopyToBackup() {
  TrimBackupList();
  platform::CriticalSectionLock holdList(peerList_.lock);
  platform::CriticalSectionLock holdBackup(backupPeerList_.lock);
  // The backup keeps its own first element, the own record.
  peerList_.list.ForEachAfterHead([this](CKoPeer* peer) {
    std::unique_ptr<CKoPeer> copy = peer_records::ClonePeer(peer);
    if (copy != nullptr) backupPeerList_.list.AddTail(copy.release());
  });
}

void PeerLists::Trim(GuardedList<CKoPeer*>& list) {
  platform::CriticalSectionLock hold(list.lock);
  while (list.list.GetCount() > 1) delete list.list.RemoveTail();
}

void PeerLists::TrimPeerList() {
  // Held across both steps so that no other holder of the lock finds index entries pointing at
  // deleted records. Trim enters the same lock again, so it has to be re-entrant.
  platform::CriticalSectionLock hold(peerList_.lock);
  Trim(peerList_);
  byAddress_.clear();
}
void PeerLists::TrimBackupList() { Trim(backupPeerList_); }

// The order matters: the backup is filled before the flag sends readers to it, and only then is
// the working list emptied. A repeated call returns at once, as copying again would replace the
// backup with the shortened list.
void PeerLists::BeginReArbitration() {
  if (ReArbitrating()) return;
  CopyToBackup();
  SetReArbitrating(true);
  TrimPeerList();
}

// Builds a chain of clones that the caller owns; deleting the first node frees them all. On a
// false return, *first is not written.
bool PeerLists::Snapshot(GuardedList<CKoPeer*>& list, HeardPeerNode** first, uint32_t* count) {
  // The caller holds list.lock.
  if (list.list.GetCount() == 0) {
    *count = 0;
    return false;
  }
  HeardPeerNode* head = nullptr;
  HeardPeerNode* last = nullptr;
  uint32_t nodes = 0;
  auto append = [&](const CKoPeer* record) {
    auto* node = new HeardPeerNode;
    if (record == ownRecord_) {
      platform::CriticalSectionLock own(ownRecordLock_);
      node->record = peer_records::ClonePeer(record);
    } else {
      node->record = peer_records::ClonePeer(record);
    }
    if (last == nullptr) {
      head = node;
    } else {
      last->next = node;
    }
    last = node;
    ++nodes;
  };
  list.list.ForEach(append);
  *first = head;
  *count = nodes;
  return true;
}

bool PeerLists::GetHeardPeers(HeardPeerNode** list, uint32_t* count) {
  // TryEnter avoids waiting on a busy list. The backup may be older, and holds just the own record
  // until CopyToBackup has run.
  if (!ReArbitrating() && peerList_.lock.TryEnter()) {
    const bool result = Snapshot(peerList_, list, count);
    peerList_.lock.Leave();
    return result;
  }
  if (!ReArbitrating()) RL_TRACE(kChannel, "Peer Services: GetHeardPeers - switching to backup peer list");
  platform::CriticalSectionLock hold(backupPeerList_.lock);
  return Snapshot(backupPeerList_, list, count);
}

std::vector<uint8_t> PeerLists::EncodePeerListPayload() {
  platform::CriticalSectionLock hold(peerList_.lock);
  // The encoder reads the records through raw pointers, so both locks stay held until the payload
  // is built.
  platform::CriticalSectionLock own(ownRecordLock_);
  std::vector<const CKoPeer*> records;
  records.reserve(peerList_.list.GetCount());
  peerList_.list.ForEach([&records](const CKoPeer* record) { records.push_back(record); });
  return peer_engine::EncodePeerListPayload(records);
}

uint32_t PeerLists::PeerCount() {
  platform::CriticalSectionLock hold(peerList_.lock);
  // Includes the own record, so 1 means that no other peer is listed.
  return peerList_.list.GetCount();
}

uint32_t PeerLists::BackupCount() {
  platform::CriticalSectionLock hold(backupPeerList_.lock);
  return backupPeerList_.list.GetCount();
}

std::vector<std::unique_ptr<CKoPeer>> PeerLists::CopyPeers() {
  std::vector<std::unique_ptr<CKoPeer>> copies;
  platform::CriticalSectionLock hold(peerList_.lock);
  peerList_.list.ForEachAfterHead([&copies](const CKoPeer* peer) { copies.push_back(peer_records::ClonePeer(peer)); });
  return copies;
}

}  // namespace peer_engine
