#pragma once
// The outer layout of TLS records and of a ClientHello, read without trusting a length:
// a record header is content type (1 byte), version (2), length (2, big-endian).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace sc {

inline constexpr uint8_t kContentChangeCipherSpec = 20;
inline constexpr uint8_t kContentAlert = 21;
inline constexpr uint8_t kContentHandshake = 22;
inline constexpr uint8_t kContentApplicationData = 23;
inline constexpr uint8_t kHandshakeClientHello = 1;
inline constexpr std::size_t kRecordHeaderLength = 5;
// The largest record body TLS allows (ciphertext of 2^14 bytes plus 2048).
inline constexpr std::size_t kLargestRecordBody = 16384 + 2048;

// The length of the first record (header included) when all of it is in the bytes,
// 0 when more bytes are needed, -1 when the bytes cannot be a TLS record.
long TlsRecordSize(const uint8_t* bytes, std::size_t count);

// True when the bytes start with one whole handshake record holding a ClientHello.
bool HoldsCompleteClientHello(std::span<const uint8_t> buffered);

// The host name that the ClientHello at the start of the bytes asks for (server name
// indication), or empty text: no whole ClientHello, no such extension, or a field that
// would run past the message or the bytes.
std::string ExtractServerName(std::span<const uint8_t> buffered);

}  // namespace sc
