/*
 * Reads the framing of TLS records and, in a buffered ClientHello, finds the server name the
 * client asks for. It keeps no state between calls. The name lookup first asks the completeness
 * check, then walks the hello with a bounds-checked cursor, taking a nested cursor for the
 * extensions and their parts so that an inner length cannot reach past its outer one.
 */
#include "secure_channel/record_format.h"

#include <algorithm>

#include "platform/trace.h"
#include "trace_text.h"

namespace sc {
namespace {

// A cursor that refuses to move past its end.
class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Skip(std::size_t count) {
    // The position never passes the size, so this subtraction cannot wrap, while adding a huge
    // count to the position could. A refused move leaves the position unchanged.
    if (count > size_ - position_) return false;
    position_ += count;
    return true;
  }
  bool Byte(uint8_t* value) {
    if (position_ >= size_) return false;
    *value = data_[position_++];
    return true;
  }
  bool BigEndian16(uint16_t* value) {
    if (size_ - position_ < 2) return false;
    *value = static_cast<uint16_t>((data_[position_] << 8) | data_[position_ + 1]);
    position_ += 2;
    return true;
  }
  // A sub-reader over the next `count` bytes.
  bool Take(std::size_t count, Reader* part) {
    if (count > size_ - position_) return false;
    *part = Reader(data_ + position_, count);
    position_ += count;
    return true;
  }
  const uint8_t* current() const { return data_ + position_; }
  bool empty() const { return position_ == size_; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

}  // namespace

// Gives the record's size with its header, 0 while more bytes are needed, or -1 when the header
// does not fit a TLS record or announces too large a body. Length bytes 01 2C mean a body of 300,
// so the result is the header length plus 300.
long TlsRecordSize(const uint8_t* bytes, std::size_t count) {
  if (bytes == nullptr || count < kRecordHeaderLength) return 0;
  if (bytes[0] < kContentChangeCipherSpec || bytes[0] > kContentApplicationData || bytes[1] != 3) return -1;
  std::size_t body = (static_cast<std::size_t>(bytes[3]) << 8) | bytes[4];
  if (body > kLargestRecordBody) return -1;
  if (count - kRecordHeaderLength < body) return 0;
  return static_cast<long>(kRecordHeaderLength + body);
}

bool HoldsCompleteClientHello(std::span<const uint8_t> buffered) {
  // The four extra bytes are the handshake type and its three-byte length, so the fixed indexes up
  // to 8 are readable, in ExtractServerName too.
  if (buffered.size() < kRecordHeaderLength + 4) return false;
  std::size_t recordLength = (static_cast<std::size_t>(buffered[3]) << 8) | buffered[4];
  return buffered[0] == kContentHandshake && kRecordHeaderLength + recordLength <= buffered.size() &&
         buffered[5] == kHandshakeClientHello;
}

std::string ExtractServerName(std::span<const uint8_t> buffered) {
  if (!HoldsCompleteClientHello(buffered)) return {};
  std::size_t recordEnd = kRecordHeaderLength + ((static_cast<std::size_t>(buffered[3]) << 8) | buffered[4]);
  // Bytes 7 and 8 give the low 16 bits of the message length; the body starts at 9 and
  // never reaches past the record.
  std::size_t bodyLength = (static_cast<std::size_t>(buffered[7]) << 8) | buffered[8];
  // The buffer can hold more than a short first record: a record length of 3 ends at 8, and
  // subtracting 9 below would wrap.
  if (recordEnd < 9) return {};
  bodyLength = std::min(bodyLength, recordEnd - 9);
  Reader body(buffered.data() + 9, bodyLength);
  uint8_t sessionIdLength = 0;
  uint16_t cipherSuitesLength = 0;
  uint8_t compressionLength = 0;
  uint16_t extensionsLength = 0;
  // After the version and the 32-byte random, each length must be read before its field can be
  // skipped. A hello that ends before the extensions yields no name.
  if (!body.Skip(2 + 32) || !body.Byte(&sessionIdLength) || !body.Skip(sessionIdLength) ||
      !body.BigEndian16(&cipherSuitesLength) || !body.Skip(cipherSuitesLength) || !body.Byte(&compressionLength) ||
      !body.Skip(compressionLength) || !body.BigEndian16(&extensionsLength)) {
    return {};
  }
  Reader extensions(nullptr, 0);
  if (!body.Take(extensionsLength, &extensions)) return {};
  bool traceNames = buffered[1] == 3;
  while (!extensions.empty()) {
    uint16_t type = 0;
    uint16_t length = 0;
    Reader data(nullptr, 0);
    if (!extensions.BigEndian16(&type) || !extensions.BigEndian16(&length) || !extensions.Take(length, &data)) {
      return {};
    }
    // Type 0 is the server name extension; Take has already moved past the data of the others.
    if (type != 0) continue;
    uint16_t listLength = 0;
    Reader list(nullptr, 0);
    if (!data.BigEndian16(&listLength) || !data.Take(listLength, &list)) return {};
    while (!list.empty()) {
      uint8_t nameType = 0;
      uint16_t nameLength = 0;
      if (!list.Byte(&nameType) || !list.BigEndian16(&nameLength)) return {};
      // Taken before Skip moves the cursor on, and used only once Skip has confirmed that the
      // whole name is there.
      const char* name = reinterpret_cast<const char*>(list.current());
      if (!list.Skip(nameLength)) return {};
      if (nameType == 0) {
        if (traceNames) {
          RL_TRACE(platform::TraceChannel::kSecureChannel, "   Requested name \"%s\"",
                   trace_text::Escape(std::string_view(name, nameLength)).c_str());
        }
        return std::string(name, nameLength);
      }
      if (traceNames) {
        RL_TRACE(platform::TraceChannel::kSecureChannel, "   Server name Type %d, length %d, data \"%s\"", nameType,
                 nameLength, trace_text::Escape(std::string_view(name, nameLength)).c_str());
      }
    }
  }
  return {};
}

}  // namespace sc
