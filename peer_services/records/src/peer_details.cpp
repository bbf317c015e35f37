/*
 * Converts a record header between memory and its 42-byte little-endian wire form, and computes
 * the length of a whole record. Encoder and decoder use the same fixed offsets, so a change to one
 * must be made in the other. Neither judges the values: text lengths and kind are taken as they
 * come.
 */
#include "peer_records/peer_details.h"

#include <cstring>

#include "wire_bytes.h"

namespace peer_records {

using byte_order::ReadLe16;
using byte_order::ReadLe32;
using byte_order::WriteLe16;
using byte_order::WriteLe32;

bool EncodePeerHeader(const PeerHeader& header, std::span<uint8_t> out) {
  if (out.size() < kPeerHeaderSize) return false;
  uint8_t* p = out.data();
  WriteLe32(out, 0, header.KindWord);
  // The address is already in network order in memory: its bytes go out as they are.
  std::memcpy(p + 4, &header.Address, 4);
  WriteLe16(out, 8, static_cast<uint16_t>(header.ShortFirmware[0]));
  WriteLe16(out, 10, static_cast<uint16_t>(header.ShortFirmware[1]));
  // The three lengths count UTF-16 units without the terminator, not bytes.
  WriteLe32(out, 12, header.NameLength);
  WriteLe32(out, 16, header.HostNameLength);
  WriteLe32(out, 20, header.Text3Length);
  WriteLe32(out, 24, header.SerialNumber);
  p[28] = header.StatusByte;
  p[29] = header.DeviceFlag;
  WriteLe16(out, 30, header.DeviceTypeCode);
  WriteLe16(out, 32, header.AuxValue);
  WriteLe16(out, 34, header.Flags);
  std::memcpy(p + 36, header.AuxBytes.data(), header.AuxBytes.size());
  return true;
}

bool DecodePeerHeader(std::span<const uint8_t> bytes, PeerHeader* header) {
  if (header == nullptr || bytes.size() < kPeerHeaderSize) return false;
  const uint8_t* p = bytes.data();
  PeerHeader h;
  h.KindWord = ReadLe32(bytes, 0);
  // Copied without a byte swap, as in the encoder, so Address stays in network order whatever the
  // host's endianness.
  std::memcpy(&h.Address, p + 4, 4);
  h.ShortFirmware[0] = static_cast<char16_t>(ReadLe16(bytes, 8));
  h.ShortFirmware[1] = static_cast<char16_t>(ReadLe16(bytes, 10));
  h.NameLength = ReadLe32(bytes, 12);
  h.HostNameLength = ReadLe32(bytes, 16);
  h.Text3Length = ReadLe32(bytes, 20);
  h.SerialNumber = ReadLe32(bytes, 24);
  h.StatusByte = p[28];
  h.DeviceFlag = p[29];
  h.DeviceTypeCode = ReadLe16(bytes, 30);
  h.AuxValue = ReadLe16(bytes, 32);
  h.Flags = ReadLe16(bytes, 34);
  std::memcpy(h.AuxBytes.data(), p + 36, h.AuxBytes.size());
  *header = h;
  return true;
}

uint64_t PeerWireSize(const PeerHeader& header, bool withFirmware) {
  // The 3 stands for one terminator unit per text: lengths 3, 4 and 0 give 42 + 2 * (7 + 3) = 62
  // bytes, or 88 with the firmware block.
  return kPeerHeaderSize + 2 * (header.TextLengthSum() + 3) + (withFirmware ? kFirmwareWireSize : 0);
}

}  // namespace peer_records
