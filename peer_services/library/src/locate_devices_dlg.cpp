/*
 * Answers the host's queries for recorders from the engine's list of heard peers. A query starts
 * the engine if none is running, replaces the held snapshot, works out which positions in it are
 * listed, and copies those records into the host's entries. Snapshot and positions belong together
 * and are renewed together. Shutting down waits for a settled engine before stopping it, after
 * which a new query would start one again.
 */
#include "quorell/locate_devices_dlg.h"

#include <cstdio>
#include <cstring>

#include "peer_engine/timings.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "platform/time.h"

namespace quorell {

using peer_engine::HeardPeerNode;

void FillPeerEntry(const peer_records::CKoPeer& record, PeerEntry* entry) {
  // Clears what an earlier query left behind, so no old characters remain after a shorter text.
  std::memset(entry, 0, sizeof *entry);
  // The host reads its texts in its own code page.
  platform::CopyNarrow(entry->NameText, sizeof entry->NameText, record.NameText());
  platform::CopyBounded(entry->AddressText, sizeof entry->AddressText,
                        platform::net::FormatAddress(record.Details().Address));
  // The number is read as signed and padded with spaces to six places: 123 gives "ul-   123", and
  // 0xFFFFFFFF gives "ul-    -1".
  std::snprintf(entry->SerialText, sizeof entry->SerialText, "ul-%6d",
                static_cast<int>(static_cast<int32_t>(record.Details().SerialNumber)));
  platform::CopyNarrow(entry->FirmwareText, sizeof entry->FirmwareText, record.GetFirmwareText());
  entry->Flag = record.Details().DeviceFlag;
}

// Unlisted nodes still advance the position: device type codes 5, 0, 7 give positions 0 and 2.
std::vector<int32_t> ListedPositions(const HeardPeerNode* snapshot) {
  std::vector<int32_t> listed;
  int32_t position = 0;
  for (const HeardPeerNode* node = snapshot; node != nullptr; node = node->next, ++position) {
    if (node->record != nullptr && node->record->Details().DeviceTypeCode != 0) listed.push_back(position);
  }
  return listed;
}

uint8_t WriteEntries(const HeardPeerNode* snapshot, const std::vector<int32_t>& listed, PeerEntry** entries,
                     int32_t* count, uint8_t* found, const char* recorderAddress) {
  // The host sizes its array by the largest list a peer-list message can carry.
  const std::size_t n = std::min<std::size_t>(listed.size(), QUORELL_MAX_ENTRIES);
  // With nothing to list, `count` and `found` keep the values the caller gave them.
  if (n == 0 || entries == nullptr) return 0;
  if (count != nullptr) *count = static_cast<int32_t>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const HeardPeerNode* node = snapshot;
    // Positions count from the head, so `listed` must have been made from this same snapshot.
    for (int32_t p = 0; p < listed[i] && node != nullptr; ++p) node = node->next;
    if (node == nullptr || node->record == nullptr || entries[i] == nullptr) continue;
    FillPeerEntry(*node->record, entries[i]);
    if (found != nullptr) *found = 1;
    if (recorderAddress != nullptr && std::strcmp(entries[i]->AddressText, recorderAddress) == 0) {
      return entries[i]->Flag;
    }
  }
  return 0;
}

CLocateDevicesDlg::CLocateDevicesDlg(EngineFactory factory) : factory_(std::move(factory)) {
  if (!factory_) factory_ = [] { return peer_engine::CP2PEngine::GetInstance(); };
}

CLocateDevicesDlg::~CLocateDevicesDlg() { FreeSnapshot(); }

uint16_t CLocateDevicesDlg::TcpPort() const {
  // Instances are two ports apart because the UDP port is the TCP port plus one: instance 1 uses
  // 8955 and 8956, instance 2 uses 8957 and 8958.
  return static_cast<uint16_t>(Instance_ * 2 - 2 + BasePort_);
}

void CLocateDevicesDlg::StartEngineOnDemand(const char* localAddress, int32_t instance) {
  // While an engine is running, the address and instance of later queries have no effect.
  if (Engine_ != nullptr) return;
  Engine_ = factory_();
  if (Engine_ == nullptr) return;
  Instance_ = static_cast<uint16_t>(instance & 0xFFFF);
  const uint16_t tcpPort = TcpPort();
  const uint16_t udpPort = static_cast<uint16_t>(tcpPort + 1);
  uint32_t address = 0;
  if (localAddress == nullptr || !platform::net::ParseAddress(localAddress, &address)) address = 0;
  RequestedAddress_ = address;
  if (Engine_->StartEngine(tcpPort, udpPort, RequestedAddress_) != 0) {
    Engine_->StopEngine();
    // Clearing the pointer lets the next query try to start again.
    Engine_ = nullptr;
  }
}

void CLocateDevicesDlg::FreeSnapshot() {
  delete Snapshot_;
  Snapshot_ = nullptr;
  SnapshotCount_ = 0;
}

// Without an engine, or when it delivers no list, the snapshot stays null and the positions become
// empty, so results of an earlier query are not shown again.
void CLocateDevicesDlg::Refresh() {
  FreeSnapshot();
  if (Engine_ != nullptr) {
    HeardPeerNode* fresh = nullptr;
    uint32_t count = 0;
    if (Engine_->GetHeardPeers(&fresh, &count)) {
      Snapshot_ = fresh;
      SnapshotCount_ = static_cast<int32_t>(count);
    }
  }
  ListedIndices_ = ListedPositions(Snapshot_);
}

void CLocateDevicesDlg::GetPeerList(PeerEntry** entries, const char* localAddress, int32_t instance,
                                    int32_t* count, uint8_t* found) {
  StartEngineOnDemand(localAddress, instance);
  Refresh();
  WriteEntries(Snapshot_, ListedIndices_, entries, count, found, nullptr);
}

uint8_t CLocateDevicesDlg::GetRecorderDetails(PeerEntry** entries, const char* localAddress, int32_t instance,
                                              int32_t* count, uint8_t* found, const char* recorderAddress) {
  StartEngineOnDemand(localAddress, instance);
  Refresh();
  // A host that names no recorder gets every entry and no match.
  return WriteEntries(Snapshot_, ListedIndices_, entries, count, found, recorderAddress ? recorderAddress : "");
}

void CLocateDevicesDlg::StopEngineWhenSettled() {
  if (Engine_ == nullptr) return;
  FreeSnapshot();
  const uint64_t start = platform::TickCount64();
  while (true) {
    const int32_t state = Engine_->mainState();
    // A main state alone is not enough: the engine may be arbitrating again while it is in one.
    if ((state == peer_engine::STATE_MAIN_PEER || state == peer_engine::STATE_LAST_STATE) &&
        !Engine_->reArbitrating()) {
      break;
    }
    // Bounds the wait, so an engine that never settles is stopped all the same.
    if (platform::TickCount64() - start >= peer_engine::Scaled(peer_engine::timings::kSettleWaitMs)) break;
    platform::Sleep(peer_engine::Scaled(peer_engine::timings::kSettlePollMs));
  }
  Engine_->StopEngine();
  Engine_ = nullptr;
}

}  // namespace quorell
