#include "peer_records/peer_details.h"

#include <cstring>

#include "wire_bytes.h"

namespace peer_records {

using detail::LoadLe16;
using detail::LoadLe32;
using detail::StoreLe16;
using detail::StoreLe32;

bool EncodePeerHeader(const PeerHeader& header, std::span<uint8_t> out) {
  if (out.size() < kPeerHeaderSize) return false;
  uint8_t* p = out.data();
  StoreLe32(p + 0, header.KindWord);
  // The address is already in network order in memory: its bytes go out as they are.
  std::memcpy(p + 4, &header.Address, 4);
  StoreLe16(p + 8, static_cast<uint16_t>(header.ShortFirmware[0]));
  StoreLe16(p + 10, static_cast<uint16_t>(header.ShortFirmware[1]));
  StoreLe32(p + 12, header.NameLength);
  StoreLe32(p + 16, header.HostNameLength);
  StoreLe32(p + 20, header.Text3Length);
  StoreLe32(p + 24, header.SerialNumber);
  p[28] = header.StatusByte;
  p[29] = header.DeviceFlag;
  StoreLe16(p + 30, header.DeviceTypeCode);
  StoreLe16(p + 32, header.AuxValue);
  StoreLe16(p + 34, header.Flags);
  std::memcpy(p + 36, header.AuxBytes.data(), header.AuxBytes.size());
  return true;
}

bool DecodePeerHeader(std::span<const uint8_t> bytes, PeerHeader* header) {
  if (header == nullptr || bytes.size() < kPeerHeaderSize) return false;
  const uint8_t* p = bytes.data();
  PeerHeader h;
  h.KindWord = LoadLe32(p + 0);
  std::memcpy(&h.Address, p + 4, 4);
  h.ShortFirmware[0] = static_cast<char16_t>(LoadLe16(p + 8));
  h.ShortFirmware[1] = static_cast<char16_t>(LoadLe16(p + 10));
  h.NameLength = LoadLe32(p + 12);
  h.HostNameLength = LoadLe32(p + 16);
  h.Text3Length = LoadLe32(p + 20);
  h.SerialNumber = LoadLe32(p + 24);
  h.StatusByte = p[28];
  h.DeviceFlag = p[29];
  h.DeviceTypeCode = LoadLe16(p + 30);
  h.AuxValue = LoadLe16(p + 32);
  h.Flags = LoadLe16(p + 34);
  std::memcpy(h.AuxBytes.data(), p + 36, h.AuxBytes.size());
  *header = h;
  return true;
}

uint64_t PeerWireSize(const PeerHeader& header, bool withFirmware) {
  return kPeerHeaderSize + 2 * (header.TextLengthSum() + 3) + (withFirmware ? kFirmwareWireSize : 0);
}

}  // namespace peer_records
