#pragma once
// The block of details that every peer record carries, and its byte layout on the wire.
//
// The 42-byte header is kept as named fields and turned into bytes (and back) only by
// EncodePeerHeader and DecodePeerHeader, so the layout lives in one place. All integers
// are little-endian on the wire except Address, whose four bytes are the dotted form
// in order (network byte order, as every IPv4 address of this system is stored).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace peer_records {

inline constexpr std::size_t kPeerHeaderSize = 42;
// A text field holds 31 characters and a terminating 0 unit.
inline constexpr std::size_t kPeerTextUnits = 32;
inline constexpr std::size_t kPeerTextMaxLength = kPeerTextUnits - 1;
// The header check refuses lengths of this value or more.
inline constexpr uint32_t kPeerTextLengthLimit = 33;
// The firmware version of the Zy, Vrn and Nx5 families: 12 characters and a 0 unit.
inline constexpr std::size_t kFirmwareUnits = 13;
inline constexpr std::size_t kFirmwareWireSize = 2 * kFirmwareUnits;
inline constexpr std::size_t kShortFirmwareUnits = 2;

// Wire length of a record whose three texts are empty.
inline constexpr std::size_t kUlEmptyWireSize = kPeerHeaderSize + 3 * 2;
inline constexpr std::size_t kFirmwareEmptyWireSize = kUlEmptyWireSize + kFirmwareWireSize;

inline constexpr uint32_t kKindWordUl = 0xFFFF0003u;
inline constexpr uint32_t kKindWordZy = 0xFFFF0004u;
// Kind codes from this value on are Nx5 records, whose kind word carries their length.
inline constexpr uint16_t kFirstNx5KindCode = 5;
// The kind code of the record that describes this PC.
inline constexpr uint16_t kLocalKindCode = 5;

// Device families, as PeerFamily carries them.
inline constexpr uint32_t kPeerFamilyUl = 1;
inline constexpr uint32_t kPeerFamilyZy = 2;
inline constexpr uint32_t kPeerFamilyVrn = 3;
inline constexpr uint32_t kPeerFamilyNx5 = 4;

// Bits 0 and 1 of Flags, which the local record always sends as 0.
inline constexpr uint16_t kLocalClearedFlags = 0x0003;

using PeerText = std::array<char16_t, kPeerTextUnits>;
using FirmwareText = std::array<char16_t, kFirmwareUnits>;

// The 42 header bytes, field by field in wire order.
struct PeerHeader {
  uint32_t KindWord = 0;        // offset 0: low half KindCode, high half see above
  uint32_t Address = 0;         // offset 4: IPv4 address, network byte order
  std::array<char16_t, kShortFirmwareUnits> ShortFirmware{};  // offset 8
  uint32_t NameLength = 0;      // offset 12
  uint32_t HostNameLength = 0;  // offset 16
  uint32_t Text3Length = 0;     // offset 20
  uint32_t SerialNumber = 0;    // offset 24
  uint8_t StatusByte = 0;       // offset 28
  uint8_t DeviceFlag = 0;       // offset 29
  uint16_t DeviceTypeCode = 0;  // offset 30
  uint16_t AuxValue = 0;        // offset 32
  uint16_t Flags = 0;           // offset 34
  std::array<uint8_t, 6> AuxBytes{};  // offset 36

  uint16_t KindCode() const { return static_cast<uint16_t>(KindWord & 0xFFFFu); }
  uint16_t KindHigh() const { return static_cast<uint16_t>(KindWord >> 16); }
  // The sum of the three text lengths; 64-bit so that hostile lengths cannot wrap.
  uint64_t TextLengthSum() const {
    return uint64_t{NameLength} + HostNameLength + Text3Length;
  }

  bool operator==(const PeerHeader&) const = default;
};

// The common part of every record's block: the header and the three texts. The units
// behind each terminator are part of the block too (they start at zero).
struct PeerDetails : PeerHeader {
  PeerText Name{};
  PeerText HostName{};
  PeerText Text3{};

  bool operator==(const PeerDetails&) const = default;
};

// Writes the header into the first 42 bytes of `out`; false (nothing written) when
// `out` is shorter.
bool EncodePeerHeader(const PeerHeader& header, std::span<uint8_t> out);
// Reads the header from the first 42 bytes of `bytes`; false (header untouched) when
// fewer bytes are given.
bool DecodePeerHeader(std::span<const uint8_t> bytes, PeerHeader* header);

// Wire sizes as the layout defines them: header, three texts with their terminators,
// and the firmware block where the family has one. 64-bit for the same reason as above.
uint64_t PeerWireSize(const PeerHeader& header, bool withFirmware);

}  // namespace peer_records
