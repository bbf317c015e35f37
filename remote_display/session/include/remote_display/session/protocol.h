#pragma once
// The remote display wire records, as the viewer sees them: decoders for what the
// recorder sends (greeting, flags word, status code, frame header) and encoders for the
// six messages the viewer sends. Pure functions over byte spans; every decoder checks
// the length it is given before it reads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace remote_display {

inline constexpr uint16_t RemoteDisplayPort = 976;
inline constexpr std::string_view RemoteDisplayVersion = "1.0.0.10";

// The greeting arrives as four fields, read one after the other.
inline constexpr std::size_t kGreetingLeadBytes = 2;
inline constexpr std::size_t kGreetingVersionBytes = 20;
inline constexpr std::size_t kGreetingTimeoutBytes = 2;
inline constexpr std::size_t kGreetingAdmissionBytes = 4;
inline constexpr std::size_t kGreetingBytes = kGreetingLeadBytes + kGreetingVersionBytes +
                                              kGreetingTimeoutBytes + kGreetingAdmissionBytes;
// Only the first eight bytes of the version field are compared.
inline constexpr std::size_t kVersionComparedBytes = 8;
// An admission value of 1 means another viewer already watches this recorder.
inline constexpr uint32_t kAdmissionAlreadyViewing = 1;

inline constexpr std::size_t kFlagsWordBytes = 4;
inline constexpr std::size_t kStatusCodeBytes = 4;
inline constexpr std::size_t kFrameHeaderBytes = 24;
inline constexpr std::size_t kRunWordBytes = 2;

inline constexpr uint32_t kStatusFlag = 1u << 0;
inline constexpr uint32_t kSecureZoneFlag = 1u << 1;

// Codes that open every viewer-to-recorder message.
enum class MessageCode : uint16_t {
  kCredentials = 1,
  kLeftButtonDown = 2,
  kControlRequest = 3,
  kLeftButtonUp = 4,
  kKeyDown = 256,
  kKeyUp = 257,
};

inline constexpr std::size_t kCredentialsRecordBytes = 202;
inline constexpr std::size_t kCredentialsFieldBytes = 100;
inline constexpr std::size_t kCredentialsUserNameOffset = 2;
inline constexpr std::size_t kCredentialsPasswordOffset = 102;
// At most 25 UTF-16 units of text; the zero unit after them always fits the field.
inline constexpr std::size_t kCredentialsMaxUnits = 25;
inline constexpr std::size_t kControlRequestBytes = 4;
inline constexpr std::size_t kMouseEventBytes = 6;
inline constexpr std::size_t kKeyEventBytes = 4;

struct Greeting {
  uint16_t lead = 0;
  std::array<uint8_t, kGreetingVersionBytes> version{};
  int16_t sessionTimeout = 0;
  uint32_t admission = 0;
};

struct FlagsWord {
  uint32_t value = 0;
  bool status() const { return (value & kStatusFlag) != 0; }
  bool secureZone() const { return (value & kSecureZoneFlag) != 0; }
};

struct FrameHeader {
  uint32_t reserved = 0;
  uint32_t count = 0;  // 16-bit words of run data that follow
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;   // exclusive
  int32_t bottom = 0;  // exclusive
};

// The texts are kept as the fixed fields they travel in, so that encoding the same
// record twice yields the same bytes.
struct CredentialsRecord {
  std::array<char16_t, kCredentialsFieldBytes / 2> userName{};
  std::array<char16_t, kCredentialsFieldBytes / 2> password{};

  // Clears both fields; used once a record is no longer needed.
  void Wipe();
};

struct ControlRequest {
  int16_t webUserId = 0;
};

struct MouseEvent {
  MessageCode code = MessageCode::kLeftButtonDown;  // kLeftButtonDown or kLeftButtonUp
  int16_t x = 0;
  int16_t y = 0;
};

struct KeyEvent {
  MessageCode code = MessageCode::kKeyDown;  // kKeyDown or kKeyUp
  uint16_t virtualKey = 0;
};

// True when the first eight bytes of a version field are exactly RemoteDisplayVersion.
bool VersionAccepted(std::span<const uint8_t> versionField);

// Decoders: false when the span is shorter than the record.
bool DecodeGreeting(std::span<const uint8_t> bytes, Greeting* greeting);
bool DecodeFlagsWord(std::span<const uint8_t> bytes, FlagsWord* flags);
bool DecodeStatusCode(std::span<const uint8_t> bytes, uint32_t* code);
bool DecodeFrameHeader(std::span<const uint8_t> bytes, FrameHeader* header);

// Builds a credentials record; each text is cut to kCredentialsMaxUnits units (never in
// the middle of a surrogate pair) and the rest of its field is zero.
CredentialsRecord MakeCredentials(std::u16string_view userName, std::u16string_view password);

std::array<uint8_t, kCredentialsRecordBytes> EncodeCredentials(const CredentialsRecord& record);
std::array<uint8_t, kControlRequestBytes> EncodeControlRequest(const ControlRequest& request);
std::array<uint8_t, kMouseEventBytes> EncodeMouseEvent(const MouseEvent& event);
std::array<uint8_t, kKeyEventBytes> EncodeKeyEvent(const KeyEvent& event);

}  // namespace remote_display
