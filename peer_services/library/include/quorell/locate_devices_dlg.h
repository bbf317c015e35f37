#pragma once
// CLocateDevicesDlg: the object behind the exported functions. Despite its name it has no
// window. It starts the engine on the first query, takes snapshots of the agreed peer
// list and writes one PeerEntry per recorder into the host's memory.

#include <cstdint>
#include <functional>
#include <vector>

#include "peer_engine/p2p_engine.h"
#include "peer_engine/peer_lists.h"
#include "quorell.h"

namespace quorell {

// Fills one entry from a record: texts converted and cut to their fields, always
// terminated.
void FillPeerEntry(const peer_records::CKoPeer& record, PeerEntry* entry);

// The positions in `snapshot` of the peers that are listed: those with a record whose
// DeviceTypeCode is not 0 (the own record and Vrn records never are).
std::vector<int32_t> ListedPositions(const peer_engine::HeardPeerNode* snapshot);

// Writes the listed peers into `entries` (at most QUORELL_MAX_ENTRIES). With a
// recorderAddress it stops after the first entry whose AddressText equals it and
// returns that entry's Flag; otherwise, or when none matches, it returns 0.
uint8_t WriteEntries(const peer_engine::HeardPeerNode* snapshot, const std::vector<int32_t>& listed,
                     PeerEntry** entries, int32_t* count, uint8_t* found, const char* recorderAddress);

class CLocateDevicesDlg {
 public:
  using EngineFactory = std::function<peer_engine::CP2PEngine*()>;

  // The product obtains the process's engine; tests give engines of their own.
  explicit CLocateDevicesDlg(EngineFactory factory = {});
  virtual ~CLocateDevicesDlg();
  CLocateDevicesDlg(const CLocateDevicesDlg&) = delete;
  CLocateDevicesDlg& operator=(const CLocateDevicesDlg&) = delete;

  void GetPeerList(PeerEntry** entries, const char* localAddress, int32_t instance, int32_t* count,
                   uint8_t* found);
  uint8_t GetRecorderDetails(PeerEntry** entries, const char* localAddress, int32_t instance, int32_t* count,
                             uint8_t* found, const char* recorderAddress);
  // Waits for the engine to settle (at most 30 s) and stops it.
  void StopEngineWhenSettled();

  uint16_t TcpPort() const;
  peer_engine::CP2PEngine* Engine() const { return Engine_; }

  static constexpr uint16_t kBasePort = 8955;

 private:
  void StartEngineOnDemand(const char* localAddress, int32_t instance);
  void Refresh();
  void FreeSnapshot();

  EngineFactory factory_;
  int32_t SnapshotCount_ = 0;
  peer_engine::HeardPeerNode* Snapshot_ = nullptr;
  std::vector<int32_t> ListedIndices_;
  peer_engine::CP2PEngine* Engine_ = nullptr;
  uint16_t BasePort_ = kBasePort;
  uint16_t Instance_ = 1;
  uint32_t RequestedAddress_ = 0;
};

}  // namespace quorell
