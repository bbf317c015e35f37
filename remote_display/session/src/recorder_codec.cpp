#include "remote_display/session/recorder_codec.h"

#include <algorithm>
#include <cstring>

#include "byte_order.h"

namespace remote_display {

using byte_order::ReadLe16;
using byte_order::WriteLe16;
using byte_order::WriteLe32;

namespace {

void AppendLe32(std::vector<uint8_t>* out, uint32_t value) {
  uint8_t bytes[4];
  WriteLe32(bytes, 0, value);
  out->insert(out->end(), bytes, bytes + 4);
}

}  // namespace

std::array<uint8_t, kGreetingBytes> EncodeGreeting(std::string_view versionText,
                                                   int16_t sessionTimeout, uint32_t admission,
                                                   uint16_t lead) {
  std::array<uint8_t, kGreetingBytes> bytes{};
  WriteLe16(bytes, 0, lead);
  std::memcpy(bytes.data() + 2, versionText.data(),
              std::min(versionText.size(), kGreetingVersionBytes));
  WriteLe16(bytes, 22, static_cast<uint16_t>(sessionTimeout));
  WriteLe32(bytes, 24, admission);
  return bytes;
}

std::array<uint8_t, kFlagsWordBytes + kStatusCodeBytes> EncodeStatusMessage(uint32_t code,
                                                                             bool secureZone) {
  std::array<uint8_t, kFlagsWordBytes + kStatusCodeBytes> bytes{};
  WriteLe32(bytes, 0, kStatusFlag | (secureZone ? kSecureZoneFlag : 0));
  WriteLe32(bytes, 4, code);
  return bytes;
}

std::array<uint8_t, kFlagsWordBytes> EncodeFlagsWord(uint32_t value) {
  std::array<uint8_t, kFlagsWordBytes> bytes{};
  WriteLe32(bytes, 0, value);
  return bytes;
}

std::array<uint8_t, kFrameHeaderBytes> EncodeFrameHeader(const FrameHeader& header) {
  std::array<uint8_t, kFrameHeaderBytes> bytes{};
  WriteLe32(bytes, 0, header.reserved);
  WriteLe32(bytes, 4, header.count);
  WriteLe32(bytes, 8, static_cast<uint32_t>(header.left));
  WriteLe32(bytes, 12, static_cast<uint32_t>(header.top));
  WriteLe32(bytes, 16, static_cast<uint32_t>(header.right));
  WriteLe32(bytes, 20, static_cast<uint32_t>(header.bottom));
  return bytes;
}

void EncodeRuns(std::span<const uint16_t> image, std::size_t pixelCount,
                std::vector<uint16_t>* words) {
  pixelCount = std::min(pixelCount, image.size());
  std::size_t index = 0;
  while (index < pixelCount) {
    uint16_t value = image[index];
    std::size_t end = index + 1;
    while (end < pixelCount && image[end] == value && end - index < 0xFFFF) ++end;
    words->push_back(static_cast<uint16_t>(end - index));
    words->push_back(value);
    index = end;
  }
}

void AppendFrameUpdate(const FrameHeader& header, std::span<const uint16_t> words,
                       bool secureZone, std::vector<uint8_t>* out) {
  FrameHeader withCount = header;
  withCount.count = static_cast<uint32_t>(words.size());
  AppendLe32(out, secureZone ? kSecureZoneFlag : 0);
  auto headerBytes = EncodeFrameHeader(withCount);
  out->insert(out->end(), headerBytes.begin(), headerBytes.end());
  std::size_t start = out->size();
  out->resize(start + words.size() * kRunWordBytes);
  for (std::size_t i = 0; i < words.size(); ++i) WriteLe16(*out, start + 2 * i, words[i]);
}

ViewerDecodeResult DecodeViewerMessage(std::span<const uint8_t> bytes, ViewerMessage* message,
                                       std::size_t* consumed) {
  if (bytes.size() < 2) return ViewerDecodeResult::kNeedMore;
  uint16_t code = ReadLe16(bytes, 0);
  std::size_t size = 0;
  switch (code) {
    case static_cast<uint16_t>(MessageCode::kCredentials): size = kCredentialsRecordBytes; break;
    case static_cast<uint16_t>(MessageCode::kLeftButtonDown):
    case static_cast<uint16_t>(MessageCode::kLeftButtonUp): size = kMouseEventBytes; break;
    case static_cast<uint16_t>(MessageCode::kControlRequest): size = kControlRequestBytes; break;
    case static_cast<uint16_t>(MessageCode::kKeyDown):
    case static_cast<uint16_t>(MessageCode::kKeyUp): size = kKeyEventBytes; break;
    default: return ViewerDecodeResult::kUnknownCode;
  }
  if (bytes.size() < size) return ViewerDecodeResult::kNeedMore;
  message->code = static_cast<MessageCode>(code);
  switch (message->code) {
    case MessageCode::kCredentials:
      for (std::size_t i = 0; i < message->credentials.userName.size(); ++i) {
        message->credentials.userName[i] = ReadLe16(bytes, kCredentialsUserNameOffset + 2 * i);
        message->credentials.password[i] = ReadLe16(bytes, kCredentialsPasswordOffset + 2 * i);
      }
      break;
    case MessageCode::kLeftButtonDown:
    case MessageCode::kLeftButtonUp:
      message->x = static_cast<int16_t>(ReadLe16(bytes, 2));
      message->y = static_cast<int16_t>(ReadLe16(bytes, 4));
      break;
    case MessageCode::kControlRequest:
      message->webUserId = static_cast<int16_t>(ReadLe16(bytes, 2));
      break;
    case MessageCode::kKeyDown:
    case MessageCode::kKeyUp:
      message->virtualKey = ReadLe16(bytes, 2);
      break;
  }
  *consumed = size;
  return ViewerDecodeResult::kMessage;
}

std::u16string_view CredentialsText(const std::array<char16_t, kCredentialsFieldBytes / 2>& field) {
  std::size_t length = 0;
  while (length < field.size() && field[length] != 0) ++length;
  return std::u16string_view(field.data(), length);
}

}  // namespace remote_display
