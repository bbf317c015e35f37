#include "remote_display/session/protocol.h"

#include <algorithm>
#include <cstring>

#include "byte_order.h"

namespace remote_display {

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

void StoreField(uint8_t* field, const std::array<char16_t, kCredentialsFieldBytes / 2>& units) {
  for (std::size_t i = 0; i < units.size(); ++i) StoreLe16(field + 2 * i, units[i]);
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
  const uint8_t* p = bytes.data();
  greeting->lead = LoadLe16(p);
  std::memcpy(greeting->version.data(), p + 2, kGreetingVersionBytes);
  greeting->sessionTimeout = static_cast<int16_t>(LoadLe16(p + 22));
  greeting->admission = LoadLe32(p + 24);
  return true;
}

bool DecodeFlagsWord(std::span<const uint8_t> bytes, FlagsWord* flags) {
  if (bytes.size() < kFlagsWordBytes) return false;
  flags->value = LoadLe32(bytes.data());
  return true;
}

bool DecodeStatusCode(std::span<const uint8_t> bytes, uint32_t* code) {
  if (bytes.size() < kStatusCodeBytes) return false;
  *code = LoadLe32(bytes.data());
  return true;
}

bool DecodeFrameHeader(std::span<const uint8_t> bytes, FrameHeader* header) {
  if (bytes.size() < kFrameHeaderBytes) return false;
  const uint8_t* p = bytes.data();
  header->reserved = LoadLe32(p);
  header->count = LoadLe32(p + 4);
  header->left = static_cast<int32_t>(LoadLe32(p + 8));
  header->top = static_cast<int32_t>(LoadLe32(p + 12));
  header->right = static_cast<int32_t>(LoadLe32(p + 16));
  header->bottom = static_cast<int32_t>(LoadLe32(p + 20));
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
  StoreLe16(bytes.data(), static_cast<uint16_t>(MessageCode::kCredentials));
  StoreField(bytes.data() + kCredentialsUserNameOffset, record.userName);
  StoreField(bytes.data() + kCredentialsPasswordOffset, record.password);
  return bytes;
}

std::array<uint8_t, kControlRequestBytes> EncodeControlRequest(const ControlRequest& request) {
  std::array<uint8_t, kControlRequestBytes> bytes{};
  StoreLe16(bytes.data(), static_cast<uint16_t>(MessageCode::kControlRequest));
  StoreLe16(bytes.data() + 2, static_cast<uint16_t>(request.webUserId));
  return bytes;
}

std::array<uint8_t, kMouseEventBytes> EncodeMouseEvent(const MouseEvent& event) {
  std::array<uint8_t, kMouseEventBytes> bytes{};
  StoreLe16(bytes.data(), static_cast<uint16_t>(event.code));
  StoreLe16(bytes.data() + 2, static_cast<uint16_t>(event.x));
  StoreLe16(bytes.data() + 4, static_cast<uint16_t>(event.y));
  return bytes;
}

std::array<uint8_t, kKeyEventBytes> EncodeKeyEvent(const KeyEvent& event) {
  std::array<uint8_t, kKeyEventBytes> bytes{};
  StoreLe16(bytes.data(), static_cast<uint16_t>(event.code));
  StoreLe16(bytes.data() + 2, event.virtualKey);
  return bytes;
}

}  // namespace remote_display
