#pragma once
// The viewer's secure channel: the TLS client of the remote display session, one per
// connection attempt, behind the session's SecureChannel seam.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "remote_display/session/secure_channel.h"
#include "secure_channel/tls_client.h"

namespace remote_display {

class VistorelSecureChannel final : public SecureChannel {
 public:
  VistorelSecureChannel() = default;
  // Releases the context, the credential and the store before the object goes.
  ~VistorelSecureChannel() override;

  int Handshake(sc::ByteChannel& stream, std::u16string_view serverName) override;
  int SendEncrypted(sc::ByteChannel& stream, std::span<const uint8_t> message) override;

  // "TLS 1.2, <cipher>" once secured; empty before.
  std::string Description();

 private:
  sc::TlsClient client_{sc::Product::kVistorel};
};

// The factory a viewer puts into its session settings.
SecureChannelFactory VistorelSecureChannelFactory();

}  // namespace remote_display
