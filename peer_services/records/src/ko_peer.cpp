#include "peer_records/ko_peer.h"

#include <algorithm>

#include "platform/text.h"
#include "wire_bytes.h"

namespace peer_records {
namespace {

bool LengthFits(uint32_t length) { return length <= kPeerTextMaxLength; }

bool LengthsFit(const PeerHeader& header) {
  return LengthFits(header.NameLength) && LengthFits(header.HostNameLength) &&
         LengthFits(header.Text3Length);
}

// Stores `text`, cut at its first 0 unit and to 31 units, and clears the rest of the
// field. Returns the stored length.
uint32_t StoreText(PeerText& field, std::u16string_view text) {
  text = text.substr(0, std::min(text.find(u'\0'), text.size()));
  field.fill(0);
  platform::CopyBounded(field.data(), field.size(), text);
  return static_cast<uint32_t>(platform::BoundedLength(field.data(), field.size()));
}

std::u16string TextOf(const PeerText& field) {
  return std::u16string(field.data(), platform::BoundedLength(field.data(), field.size()));
}

}  // namespace

std::u16string CKoPeer::GetFirmwareText() const {
  const auto& units = details_.ShortFirmware;
  std::size_t length = 0;
  while (length < units.size() && units[length] != 0) ++length;
  return std::u16string(units.data(), length);
}

void CKoPeer::SetName(std::u16string_view name) {
  details_.NameLength = StoreText(details_.Name, name);
}

void CKoPeer::SetHostName(std::string_view hostName) {
  hostName = hostName.substr(0, std::min(hostName.find('\0'), hostName.size()));
  details_.HostNameLength = StoreText(details_.HostName, platform::NarrowToUtf16(hostName));
}

void CKoPeer::SetText3(std::u16string_view text) {
  details_.Text3Length = StoreText(details_.Text3, text);
}

std::size_t CKoPeer::ReadFrom(std::span<const uint8_t> bytes) {
  PeerHeader header;
  if (!DecodePeerHeader(bytes, &header)) return 0;
  // A text of 32 characters passes the header check but would not leave room for its
  // terminator in a 32-unit field: such a record is refused rather than cut, because a
  // cut record would no longer match the bytes it was read from.
  if (!LengthsFit(header)) return 0;
  const PeerDetails saved = details_;
  static_cast<PeerHeader&>(details_) = header;
  if (GetWireSize() > bytes.size()) {
    details_ = saved;
    return 0;
  }
  const std::size_t texts = ReadTexts(bytes.subspan(kPeerHeaderSize));
  if (texts == 0) {
    details_ = saved;
    return 0;
  }
  return kPeerHeaderSize + texts;
}

std::size_t CKoPeer::GetWireSize() const {
  return static_cast<std::size_t>(PeerWireSize(details_, false));
}

std::size_t CKoPeer::WriteTo(std::span<uint8_t> out) const {
  // Lengths that were set by hand beyond a field would make the writer read past it.
  if (!LengthsFit(details_)) return 0;
  const std::size_t size = GetWireSize();
  if (out.size() < size) return 0;
  EncodePeerHeader(details_, out);
  if (WriteTexts(out.subspan(kPeerHeaderSize)) == 0) return 0;
  return size;
}

std::u16string CKoPeer::NameText() const { return TextOf(details_.Name); }
std::u16string CKoPeer::HostNameText() const { return TextOf(details_.HostName); }
std::u16string CKoPeer::Text3Text() const { return TextOf(details_.Text3); }

std::size_t CKoPeer::ReadCommonTexts(std::span<const uint8_t> bytes) {
  if (!LengthsFit(details_)) return 0;
  const std::size_t size = static_cast<std::size_t>(2 * (details_.TextLengthSum() + 3));
  if (bytes.size() < size) return 0;
  const uint8_t* in = bytes.data();
  for (auto [field, length] : {std::pair{&details_.Name, details_.NameLength},
                               std::pair{&details_.HostName, details_.HostNameLength},
                               std::pair{&details_.Text3, details_.Text3Length}}) {
    // The text and its terminator unit, as they came.
    detail::ReadUnits(in, length + 1, field->data(), field->size());
    in += 2 * (length + 1);
  }
  return size;
}

std::size_t CKoPeer::WriteCommonTexts(std::span<uint8_t> out) const {
  if (!LengthsFit(details_)) return 0;
  const std::size_t size = static_cast<std::size_t>(2 * (details_.TextLengthSum() + 3));
  if (out.size() < size) return 0;
  uint8_t* p = out.data();
  for (auto [field, length] : {std::pair{&details_.Name, details_.NameLength},
                               std::pair{&details_.HostName, details_.HostNameLength},
                               std::pair{&details_.Text3, details_.Text3Length}}) {
    detail::WriteUnits(p, field->data(), length + 1);
    p += 2 * (length + 1);
  }
  return size;
}

void CKoPeer::CopyCommonFrom(const CKoPeer& other) {
  const PeerDetails& from = other.details_;
  for (auto [to, source] : {std::pair{&details_.Name, &from.Name},
                            std::pair{&details_.HostName, &from.HostName},
                            std::pair{&details_.Text3, &from.Text3}}) {
    if (*to != *source) StoreText(*to, std::u16string_view(source->data(), source->size()));
  }
  details_.StatusByte = from.StatusByte;
  details_.Address = from.Address;
  details_.NameLength = from.NameLength;
  details_.HostNameLength = from.HostNameLength;
  details_.Text3Length = from.Text3Length;
  details_.KindWord = from.KindWord;
  details_.Flags = from.Flags;
  details_.AuxValue = from.AuxValue;
  details_.DeviceTypeCode = from.DeviceTypeCode;
  // SerialNumber, DeviceFlag and AuxBytes stay this record's own.
}

}  // namespace peer_records
