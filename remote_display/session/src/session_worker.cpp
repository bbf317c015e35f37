#include "session_worker.h"

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "control_mode.h"
#include "frame_stream_reader.h"
#include "platform/errors.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/trace.h"
#include "remote_display/session/receive_exact.h"
#include "remote_display/session/socket_stream.h"
#include "remote_display/session/status_texts.h"
#include "remote_display/session/timings.h"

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
    RL_TRACE(TraceChannel::kVistorel, "cannot resolve %s: %d", host.c_str(), error);
    return error != 0 ? error : platform::kWsaHostNotFound;
  }
  *address = addresses.front();
  return 0;
}

// The secure attempt on the fresh connection: secured, or replaced by a plain one after
// the reconnect delay. False when the plain reconnect failed (its error in `*error`), the
// TLS policy forbids it (`*refusal` says why) or the session is stopping.
bool SecureAttempt(SessionState& state, uint32_t address, int* error, TlsRefusal* refusal) {
  *error = 0;
  *refusal = TlsRefusal::kNone;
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
  if (secure) *refusal = secure->Refusal();
  secure.reset();
  state.CloseConnection();
  if (*refusal != TlsRefusal::kNone) {
    RL_TRACE(TraceChannel::kVistorel, "secure attempt failed; the TLS policy forbids a plain link");
    return false;
  }
  RL_TRACE(TraceChannel::kVistorel, "secure attempt failed; reconnecting plain");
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

// Gives up a connection whose greeting has not come within kGreetingTimeoutMs: a watch
// thread closes the connection, which ends the worker's blocked read. The watch ends at
// once when the greeting arrives or the session stops.
class GreetingDeadline {
 public:
  explicit GreetingDeadline(SessionState& state) : state_(state) {
    watch_ = platform::Thread::Create([this] { return Watch(); });
    if (!watch_) RL_TRACE(TraceChannel::kVistorel, "no watch thread: the greeting has no time limit");
  }
  ~GreetingDeadline() {
    Disarm();
    // The watch wakes at once on arrived_; the bound only guards against a stalled system.
    if (watch_) watch_->Wait(timings::kStopWaitMs);
  }
  GreetingDeadline(const GreetingDeadline&) = delete;
  GreetingDeadline& operator=(const GreetingDeadline&) = delete;

  // The greeting has been read (or the read failed): the watch ends. True when the
  // deadline had already passed, so that the connection was closed for it.
  bool Disarm() {
    Outcome expected = Outcome::kPending;
    outcome_.compare_exchange_strong(expected, Outcome::kArrived);
    arrived_->Set();
    return outcome_.load() == Outcome::kExpired;
  }

 private:
  uint32_t Watch() {
    const std::array<platform::Event*, 2> events{arrived_.get(), state_.stopEvent.get()};
    if (platform::WaitForAny(events, timings::Scaled(timings::kGreetingTimeoutMs)) != platform::kWaitTimeout)
      return 0;
    Outcome expected = Outcome::kPending;
    if (!outcome_.compare_exchange_strong(expected, Outcome::kExpired)) return 0;  // just in time
    RL_TRACE(TraceChannel::kVistorel, "no greeting within %u ms; giving up the connection",
             timings::kGreetingTimeoutMs);
    state_.CloseConnection();
    return 0;
  }

  SessionState& state_;
  platform::EventHandle arrived_ = platform::Event::Create(platform::ResetMode::kManual, false);
  // Settled once, by whichever comes first: the greeting or the deadline.
  enum class Outcome { kPending, kArrived, kExpired };
  std::atomic<Outcome> outcome_{Outcome::kPending};
  std::unique_ptr<platform::Thread> watch_;  // last: it goes first, after the watch ended
};

// Reads the greeting field by field, within its deadline. False when the session is
// over (a failed read or the viewer turned away); the caller then only has to end.
bool ReadGreeting(SessionState& state, sc::ByteChannel& stream) {
  GreetingDeadline deadline(state);
  // A read that failed because the deadline passed is a recorder that said nothing.
  auto lost = [&] {
    const bool expired = deadline.Disarm();
    ReleaseSession(state);
    state.events.SessionEnded({expired ? SessionEnd::kNoGreeting : SessionEnd::kConnectionLost});
    return false;
  };
  std::array<uint8_t, kGreetingBytes> bytes{};
  uint8_t* lead = bytes.data();
  uint8_t* version = lead + kGreetingLeadBytes;
  uint8_t* timeout = version + kGreetingVersionBytes;
  uint8_t* admission = timeout + kGreetingTimeoutBytes;

  if (ReceiveExact(stream, lead, kGreetingLeadBytes) < 0 ||
      ReceiveExact(stream, version, kGreetingVersionBytes) < 0)
    return lost();
  if (!VersionAccepted(std::span<const uint8_t>(version, kGreetingVersionBytes))) {
    RL_TRACE(TraceChannel::kVistorel, "recorder version refused");
    deadline.Disarm();
    state.events.SetStatusText(std::u16string(kStatusVersionMismatch));
    state.events.EnableCredentialBoxes(false);
    ReleaseSession(state);
    state.events.SessionEnded({SessionEnd::kVersionMismatch});
    return false;
  }
  if (ReceiveExact(stream, timeout, kGreetingTimeoutBytes) < 0) return lost();
  Greeting greeting;
  DecodeGreeting(bytes, &greeting);
  // A negative time-out is treated as none: it cannot make a meaningful interval.
  state.sessionTimeout = greeting.sessionTimeout > 0 ? greeting.sessionTimeout : int16_t{0};
  uint32_t interval = timings::SessionTimerIntervalMs(state.sessionTimeout);
  if (interval != 0) state.events.ArmSessionTimer(interval);

  // The deadline may pass between the last read and the disarm: the connection is then
  // closed already, and the session ends as if the read had failed.
  if (ReceiveExact(stream, admission, kGreetingAdmissionBytes) < 0 || deadline.Disarm()) return lost();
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

// Takes the frame lock, trying again every kFrameLockPollMs (a print job holds the lock
// for as long as its dialog is open) and giving up at once when the session stops.
// False when it stopped.
bool LockFrames(SessionState& state, std::unique_lock<std::mutex>& lock) {
  while (!lock.try_lock()) {
    if (!state.running.load() ||
        state.stopEvent->Wait(timings::kFrameLockPollMs) == platform::kWaitObject0)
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
    // The update is read whole without the frame lock, so that a recorder that stalls
    // in the middle of one holds up no print job; the lock covers only its apply step.
    FrameHeader header;
    if (!reader.ReadFrameUpdate(&header)) break;
    {
      std::unique_lock<std::mutex> frameLock(state.frameLock, std::defer_lock);
      if (!LockFrames(state, frameLock)) break;
      reader.ApplyFrameUpdate(image);
      state.lastFrameHeader = header;
    }
    // Queued without the lock: the queue may wait for the dialog's thread, which takes
    // the lock to print.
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
  TlsRefusal refusal = TlsRefusal::kNone;
  if (!SecureAttempt(state, ip, &connectError, &refusal)) {
    if (state.running.load() && refusal != TlsRefusal::kNone) {
      state.events.SetStatusText(std::u16string(refusal == TlsRefusal::kChangedCertificate
                                                    ? kStatusCertificateChanged
                                                    : kStatusSecureLinkRefused));
      state.events.SessionEnded({SessionEnd::kSecureLinkRefused, false, 0, refusal});
    } else if (state.running.load()) {
      state.events.SessionEnded({SessionEnd::kCannotConnect, false, connectError});
    }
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

