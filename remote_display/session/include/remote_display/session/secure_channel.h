#pragma once
// The session's view of the TLS client: a handshake on the fresh connection and one
// encrypted record per message afterwards. Only the viewer-to-recorder direction is
// encrypted; the session keeps reading the recorder's bytes raw from the same stream.
// The TLS library provides the implementation through SessionSettings::
// secureChannelFactory; without one, sessions run plain from the first connection.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "secure_channel/byte_channel.h"

namespace remote_display {

// Why a failed handshake must not be followed by a plain reconnect (the host's TLS
// policy decides; kNone lets the session go on in plain, as it always may by default).
enum class TlsRefusal {
  kNone,
  kRecorderWithoutTls,        // the recorder does not speak TLS and plain is not allowed
  kPinnedRecorderWithoutTls,  // a recorder whose certificate was pinned no longer speaks TLS
  kHandshakeFailed,           // the recorder answered in TLS, but the handshake failed
  kUntrustedCertificate,      // its certificate failed verification
  kChangedCertificate,        // its certificate is not the one pinned for its address
  kPinsUnusable,              // the pinned certificates cannot be read or written
};

class SecureChannel {
 public:
  // Destroying the channel releases everything it holds (context, credential, store).
  virtual ~SecureChannel() = default;

  // Runs the client handshake on `stream`; `serverName` is the recorder's address text.
  // 0 when the connection is secured, any other value when it is not.
  virtual int Handshake(sc::ByteChannel& stream, std::u16string_view serverName) = 0;

  // Encrypts `message` into exactly one record and sends it: 0 or an error number.
  virtual int SendEncrypted(sc::ByteChannel& stream, std::span<const uint8_t> message) = 0;

  // After a failed Handshake: whether the session may reconnect in plain.
  virtual TlsRefusal Refusal() const { return TlsRefusal::kNone; }
};

using SecureChannelFactory = std::function<std::unique_ptr<SecureChannel>()>;

}  // namespace remote_display
