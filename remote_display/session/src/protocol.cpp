#include "remote_display/session/protocol.h"

#include <algorithm>
#include <cstring>

#include "byte_order.h"

namespace remote_display {

using byte_order::ReadLe16;
using byte_order::ReadLe32;
using byte_order::WriteLe16;

namespace {

// Cuts a text to at most `limit` units without splitting a surrogate pair.
std::size_t BoundedUnits(std::u16string_view text, std::size_t limit) {
  std::size_t units = std::min(text.size(), limit);
  if (units > 0 && units < text.size()) {
    char16_t last = text[units - 1];
    if (last >= 0xD800 && last <= 0xDBFF) --units;
  }
  return units;
}

void StoreField(std::span<uint8_t> bytes, std::size_t offset,
                const std::array<char16_t, kCredentialsFieldBytes / 2>& units) {
  for (std::size_t i = 0; i < units.size(); ++i) WriteLe16(bytes, offset + 2 * i, units[i]);
}

}  // namespace

void CredentialsRecord::Wipe() {
  // A volatile pointer keeps the compiler from dropping stores to a record that is
  // about to go.
  volatile char16_t* fields[] = {userName.data(), password.data()};
  for (volatile char16_t* field : fields)
    for (std::size_t i = 0; i < userName.size(); ++i) field[i] = 0;
}

bool VersionAccepted(std::span<const uint8_t> versionField) {
  if (versionField.size() < kVersionComparedBytes) return false;
  return std::memcmp(versionField.data(), RemoteDisplayVersion.data(), kVersionComparedBytes) == 0;
}

bool DecodeGreeting(std::span<const uint8_t> bytes, Greeting* greeting) {
  if (bytes.size() < kGreetingBytes) return false;
  greeting->lead = ReadLe16(bytes, 0);
  std::memcpy(greeting->version.data(), bytes.data() + 2, kGreetingVersionBytes);
  greeting->sessionTimeout = static_cast<int16_t>(ReadLe16(bytes, 22));
  greeting->admission = ReadLe32(bytes, 24);
  return true;
}

bool DecodeFlagsWord(std::span<const uint8_t> bytes, FlagsWord* flags) {
  if (bytes.size() < kFlagsWordBytes) return false;
  flags->value = ReadLe32(bytes, 0);
  return true;
}

bool DecodeStatusCode(std::span<const uint8_t> bytes, uint32_t* code) {
  if (bytes.size() < kStatusCodeBytes) return false;
  *code = ReadLe32(bytes, 0);
  return true;
}

bool DecodeFrameHeader(std::span<const uint8_t> bytes, FrameHeader* header) {
  if (bytes.size() < kFrameHeaderBytes) return false;
  header->reserved = ReadLe32(bytes, 0);
  header->count = ReadLe32(bytes, 4);
  header->left = static_cast<int32_t>(ReadLe32(bytes, 8));
  header->top = static_cast<int32_t>(ReadLe32(bytes, 12));
  header->right = static_cast<int32_t>(ReadLe32(bytes, 16));
  header->bottom = static_cast<int32_t>(ReadLe32(bytes, 20));
  return true;
}

CredentialsRecord MakeCredentials(std::u16string_view userName, std::u16string_view password) {
  CredentialsRecord record;
  std::size_t nameUnits = BoundedUnits(userName, kCredentialsMaxUnits);
  std::copy_n(userName.begin(), nameUnits, record.userName.begin());
  std::size_t passwordUnits = BoundedUnits(password, kCredentialsMaxUnits);
  std::copy_n(password.begin(), passwordUnits, record.password.begin());
  return record;
}

std::array<uint8_t, kCredentialsRecordBytes> EncodeCredentials(const CredentialsRecord& record) {
  std::array<uint8_t, kCredentialsRecordBytes> bytes{};
  WriteLe16(bytes, 0, static_cast<uint16_t>(MessageCode::kCredentials));
  StoreField(bytes, kCredentialsUserNameOffset, record.userName);
  StoreField(bytes, kCredentialsPasswordOffset, record.password);
  return bytes;
}

std::array<uint8_t, kControlRequestBytes> EncodeControlRequest(const ControlRequest& request) {
  std::array<uint8_t, kControlRequestBytes> bytes{};
  WriteLe16(bytes, 0, static_cast<uint16_t>(MessageCode::kControlRequest));
  WriteLe16(bytes, 2, static_cast<uint16_t>(request.webUserId));
  return bytes;
}

std::array<uint8_t, kMouseEventBytes> EncodeMouseEvent(const MouseEvent& event) {
  std::array<uint8_t, kMouseEventBytes> bytes{};
  WriteLe16(bytes, 0, static_cast<uint16_t>(event.code));
  WriteLe16(bytes, 2, static_cast<uint16_t>(event.x));
  WriteLe16(bytes, 4, static_cast<uint16_t>(event.y));
  return bytes;
}

std::array<uint8_t, kKeyEventBytes> EncodeKeyEvent(const KeyEvent& event) {
  std::array<uint8_t, kKeyEventBytes> bytes{};
  WriteLe16(bytes, 0, static_cast<uint16_t>(event.code));
  WriteLe16(bytes, 2, event.virtualKey);
  return bytes;
}

}  // namespace remote_display
