#pragma once
// CVrnPeer: a Zy-shaped record that a device sends with a DeviceTypeCode of 0 and the
// Ul or Zy kind word. Only its family differs from CZyPeer.

#include "peer_records/zy_peer.h"

namespace peer_records {

class CVrnPeer final : public CZyPeer {
 public:
  CVrnPeer() : CZyPeer(kPeerFamilyVrn) {}
};

}  // namespace peer_records
