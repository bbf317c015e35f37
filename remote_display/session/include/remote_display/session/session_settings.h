#pragma once
// What a host gives a session before it starts (what the control's Start call stores).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "remote_display/session/protocol.h"
#include "remote_display/session/secure_channel.h"
#include "secure_channel/byte_channel.h"

namespace remote_display {

// Opens a connection to an IPv4 address (network order) and port; null with *error set
// when it cannot. Tests replace it to run a session on scripted bytes.
using Connector =
    std::function<std::unique_ptr<sc::ByteChannel>(uint32_t address, uint16_t port, int* error)>;

struct SessionSettings {
  // The recorder's address or host name, already cut at its first colon.
  std::u16string address;
  // The recorder's screen size in pixels.
  int32_t width = 320;
  int32_t height = 240;
  // Sent in every control request.
  int16_t webUserId = 0;
  // Recorders always listen on RemoteDisplayPort; tools and tests may choose another.
  uint16_t port = RemoteDisplayPort;
  // Empty: a TCP connection through the platform's sockets.
  Connector connector;
  // Empty: no secure attempt, the first connection runs plain.
  SecureChannelFactory secureChannelFactory;
};

// The screen size for a recorder type, as the control's Start (zy = false) and Start_Zy
// (zy = true) choose it.
struct ScreenSize {
  int32_t width;
  int32_t height;
};
ScreenSize ScreenSizeForRecorderType(int16_t recorderType, bool zy);

// The address text up to its first colon: a port suffix or anything after it is dropped,
// since recorders are always reached on one port.
std::u16string CutAtFirstColon(std::u16string_view address);

}  // namespace remote_display
