#pragma once
// The other direction of the remote display protocol: what a recorder sends and how it
// reads the viewer's messages. The viewer itself never uses these; the recorder
// simulator, the tests, the fuzz seeds and the benchmarks do, so that both directions
// round-trip through one set of layouts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "remote_display/session/protocol.h"

namespace remote_display {

// Builds the 28-byte greeting; the version text is cut to the 20-byte field and padded
// with zeros.
std::array<uint8_t, kGreetingBytes> EncodeGreeting(std::string_view versionText,
                                                   int16_t sessionTimeout, uint32_t admission,
                                                   uint16_t lead = 0);
// A status message: flags word with the status bit, then the code.
std::array<uint8_t, kFlagsWordBytes + kStatusCodeBytes> EncodeStatusMessage(uint32_t code,
                                                                             bool secureZone);
std::array<uint8_t, kFlagsWordBytes> EncodeFlagsWord(uint32_t value);
std::array<uint8_t, kFrameHeaderBytes> EncodeFrameHeader(const FrameHeader& header);

// Appends the run words that repaint pixels [0, pixelCount) of `image` to `words`
// (length, value, length, value...), splitting runs longer than 65535 pixels.
void EncodeRuns(std::span<const uint16_t> image, std::size_t pixelCount,
                std::vector<uint16_t>* words);

// Appends a whole frame update (flags word, header, run data) to `out`; the header's
// count is taken from `words`.
void AppendFrameUpdate(const FrameHeader& header, std::span<const uint16_t> words,
                       bool secureZone, std::vector<uint8_t>* out);

// One message from the viewer as the recorder reads it.
struct ViewerMessage {
  MessageCode code = MessageCode::kCredentials;
  CredentialsRecord credentials;  // code 1
  int16_t webUserId = 0;          // code 3
  int16_t x = 0, y = 0;           // codes 2 and 4
  uint16_t virtualKey = 0;        // codes 256 and 257
};

enum class ViewerDecodeResult { kMessage, kNeedMore, kUnknownCode };

// Decodes the message at the start of `bytes`; on kMessage, `*consumed` is its size.
ViewerDecodeResult DecodeViewerMessage(std::span<const uint8_t> bytes, ViewerMessage* message,
                                       std::size_t* consumed);

// The texts of a credentials field up to its zero unit.
std::u16string_view CredentialsText(const std::array<char16_t, kCredentialsFieldBytes / 2>& field);

}  // namespace remote_display
