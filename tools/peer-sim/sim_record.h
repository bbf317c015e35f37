#pragma once
// The own record of a simulated recorder, built from the command line.

#include <cstdint>
#include <memory>
#include <string>

#include "peer_records/ko_peer.h"

namespace peer_sim {

struct RecordSettings {
  std::string kind = "ul";  // ul, zy, vrn or nx5
  std::string name = "Recorder";
  uint32_t serial = 1;
  std::string firmware = "10";
  uint8_t flag = 0;
  uint16_t deviceType = 1;
};

// Null for an unknown kind.
std::unique_ptr<peer_records::CKoPeer> MakeRecord(const RecordSettings& settings);

}  // namespace peer_sim
