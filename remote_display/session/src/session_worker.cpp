#include "session_worker.h"

#include <array>
#include <string>
#include <vector>

#include "control_mode.h"
#include "frame_stream_reader.h"
#include "platform/errors.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "platform/trace.h"
#include "remote_display/session/receive_exact.h"
#include "remote_display/session/socket_stream.h"
#include "remote_display/session/status_texts.h"
#include "remote_display/session/timings.h"
#include "trace_text.h"

namespace remote_display {

namespace {

// Name resolution takes at most this many bytes of address and a terminating zero.
constexpr std::size_t kMaximumAddressBytes = 255;

constexpr Rgb kCoverFill{120, 120, 120};
constexpr Rgb kCoverText{255, 0, 0};
constexpr Rgb kCoverTextBackground{255, 255, 255};

using platform::TraceChannel;

// Opens a connection and makes it the session's. The socket is installed before it
// connects, so that the stop sequence can close it and end a connect that hangs. False
// when it failed (with `*error` set when the connect reported one) or the session is
// stopping.
bool OpenConnection(SessionState& state, uint32_t address, int* error) {
  *error = 0;
  if (state.settings.connector) {
    std::unique_ptr<sc::ByteChannel> stream = state.settings.connector(address, state.settings.port, error);
    if (stream) return state.InstallConnection(std::move(stream));
  } else if (std::shared_ptr<SocketStream> socket = SocketStream::Create(error)) {
    if (!state.InstallConnection(socket)) return false;
    *error = socket->ConnectTo(address, state.settings.port);
    if (*error == 0) return true;
    state.CloseConnection();
  }
  RL_TRACE(TraceChannel::kVistorel, "connect to %s:%u failed: %d",
           platform::net::FormatAddress(address).c_str(), state.settings.port, *error);
  return false;
}

// 0, or the lookup's error number (kWsaHostNotFound when it found no IPv4 address).
int Resolve(const std::string& host, uint32_t* address) {
  if (platform::net::ParseAddress(host, address)) return 0;
  std::vector<uint32_t> addresses;
  int error = platform::net::ResolveIPv4(host, &addresses);
  if (error != 0 || addresses.empty()) {
    RL_TRACE(TraceChannel::kVistorel, "cannot resolve %s: %d", trace_text::Escape(host).c_str(), error);
    return error != 0 ? error : platform::kWsaHostNotFound;
  }
  *address = addresses.front();
  return 0;
}

// The secure attempt on the fresh connection: secured, or replaced by a plain one after
// the reconnect delay. False when the plain reconnect failed (its error in `*error`) or
// the session is stopping.
bool SecureAttempt(SessionState& state, uint32_t address, int* error) {
  *error = 0;
  if (!state.settings.secureChannelFactory) return true;
  std::shared_ptr<sc::ByteChannel> stream = state.CurrentConnection();
  std::shared_ptr<SecureChannel> secure(state.settings.secureChannelFactory());
  if (stream && secure && secure->Handshake(*stream, state.settings.address) == 0) {
    std::lock_guard<std::mutex> lock(state.connectionLock);
    if (state.connection == stream) {
      state.secureChannel = std::move(secure);
      RL_TRACE(TraceChannel::kVistorel, "connection secured");
      return true;
    }
    return false;
  }
  RL_TRACE(TraceChannel::kVistorel, "secure attempt failed; reconnecting plain");
  secure.reset();
  state.CloseConnection();
  // The stop sequence sets the event, which cuts the pause short.
  if (state.stopEvent->Wait(timings::Scaled(timings::kPlainReconnectDelayMs)) ==
      platform::kWaitObject0)
    return false;
  return OpenConnection(state, address, error);
}

void ReleaseSession(SessionState& state) {
  state.CloseConnection();
  state.SetImage(nullptr);
}

// Reads the greeting field by field. False when the session is over (a failed read or
// the viewer turned away); the caller then only has to end.
bool ReadGreeting(SessionState& state, sc::ByteChannel& stream) {
  std::array<uint8_t, kGreetingBytes> bytes{};
  uint8_t* lead = bytes.data();
  uint8_t* version = lead + kGreetingLeadBytes;
  uint8_t* timeout = version + kGreetingVersionBytes;
  uint8_t* admission = timeout + kGreetingTimeoutBytes;

  if (ReceiveExact(stream, lead, kGreetingLeadBytes) < 0 ||
      ReceiveExact(stream, version, kGreetingVersionBytes) < 0) {
    ReleaseSession(state);
    state.events.SessionEnded({SessionEnd::kConnectionLost});
    return false;
  }
  if (!VersionAccepted(std::span<const uint8_t>(version, kGreetingVersionBytes))) {
    RL_TRACE(TraceChannel::kVistorel, "recorder version refused: \"%s\"",
             trace_text::Escape(std::string_view(reinterpret_cast<const char*>(version), kGreetingVersionBytes)).c_str());
    state.events.SetStatusText(std::u16string(kStatusVersionMismatch));
    state.events.EnableCredentialBoxes(false);
    ReleaseSession(state);
    state.events.SessionEnded({SessionEnd::kVersionMismatch});
    return false;
  }
  if (ReceiveExact(stream, timeout, kGreetingTimeoutBytes) < 0) {
    ReleaseSession(state);
    state.events.SessionEnded({SessionEnd::kConnectionLost});
    return false;
  }
  Greeting greeting;
  DecodeGreeting(bytes, &greeting);
  // A negative time-out is treated as none: it cannot make a meaningful interval.
  state.sessionTimeout = greeting.sessionTimeout > 0 ? greeting.sessionTimeout : int16_t{0};
  uint32_t interval = timings::SessionTimerIntervalMs(state.sessionTimeout);
  if (interval != 0) state.events.ArmSessionTimer(interval);

  if (ReceiveExact(stream, admission, kGreetingAdmissionBytes) < 0) {
    ReleaseSession(state);
    state.events.SessionEnded({SessionEnd::kConnectionLost});
    return false;
  }
  DecodeGreeting(bytes, &greeting);
  if (greeting.admission == kAdmissionAlreadyViewing) {
    // The connection stays open and idle until the dialog's stop sequence closes it.
    state.events.SetStatusText(std::u16string(kStatusAlreadyViewing));
    state.events.EnableCredentialBoxes(false);
    state.events.SessionEnded({SessionEnd::kAlreadyViewing});
    return false;
  }
  return true;
}

void FrameLoop(SessionState& state, FrameStreamReader& reader, ScreenImage& image) {
  const Rect screen{0, 0, state.settings.width, state.settings.height};
  while (state.running.load()) {
    FlagsWord flags;
    if (!reader.ReadFlags(&flags)) break;
    state.secureZone = flags.secureZone();
    if (flags.status()) {
      uint32_t code = 0;
      if (!reader.ReadStatusCode(&code)) break;
      ApplyStatus(state, code);
      continue;
    }
    std::lock_guard<std::mutex> frameLock(state.frameLock);
    FrameHeader header;
    if (!reader.ReadFrameUpdate(image, &header)) break;
    state.lastFrameHeader = image.ClipHeader(header);
    state.events.DrawImageRect(
        image.Clip(Rect{header.left, header.top, header.right, header.bottom}));
    if (state.secureZone.load() && !state.controlMode.load())
      state.events.FillRectWithText(screen, kCoverFill, std::u16string(kSecureZoneText),
                                    kCoverText, kCoverTextBackground);
  }
  if (state.running.load()) {
    // A read failed while the session was meant to go on.
    RL_TRACE(TraceChannel::kVistorel, "connection lost");
    ReleaseSession(state);
    state.events.SessionEnded({SessionEnd::kConnectionLost});
    return;
  }
  ReleaseSession(state);
}

}  // namespace

uint32_t RunSession(std::shared_ptr<SessionState> statePointer) {
  SessionState& state = *statePointer;
  const std::u16string& address = state.settings.address;

  state.events.SetControlButtonText(std::u16string(kTakeControl));
  state.events.SetStatusText(std::u16string(kStatusConnectingToPrefix) + address);

  // An address too long for name resolution is refused rather than cut, so that a cut
  // name never reaches a different host.
  std::string host = platform::Utf16ToNarrow(address);
  uint32_t ip = 0;
  const int lookupError =
      host.size() > kMaximumAddressBytes ? platform::kWsaHostNotFound : Resolve(host, &ip);
  if (lookupError != 0) {
    state.events.SessionEnded({SessionEnd::kCannotConnect, true, lookupError});
    return 0;
  }

  int connectError = 0;
  if (!OpenConnection(state, ip, &connectError)) {
    if (state.running.load()) state.events.SessionEnded({SessionEnd::kCannotConnect, false, connectError});
    return 0;
  }
  if (!SecureAttempt(state, ip, &connectError)) {
    if (state.running.load()) state.events.SessionEnded({SessionEnd::kCannotConnect, false, connectError});
    ReleaseSession(state);
    return 0;
  }

  std::shared_ptr<sc::ByteChannel> stream = state.CurrentConnection();
  if (!stream) return 0;  // stopped meanwhile
  if (!ReadGreeting(state, *stream)) return 0;

  state.connected = true;
  state.controlMode = false;
  state.controlGranted = false;

  std::shared_ptr<ScreenImage> image(ScreenImage::Create(state.settings.width, state.settings.height));
  FrameStreamReader reader(*stream, RunBufferBytesFor(state.settings.width));
  if (!image || !reader.valid()) {
    RL_TRACE(TraceChannel::kVistorel, "out of memory for the screen image");
    ReleaseSession(state);
    state.events.SessionEnded({SessionEnd::kOutOfMemory});
    return 0;
  }
  state.SetImage(image);

  state.events.SetStatusText(std::u16string(kStatusViewMode));
  state.events.EnableControlButton(true);
  state.events.EnableCredentialBoxes(true);

  FrameLoop(state, reader, *image);
  return 0;
}

}  // namespace remote_display

