#pragma once
// The viewer's secure channel: the TLS client of the remote display session, one per
// connection attempt, behind the session's SecureChannel seam.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "remote_display/session/secure_channel.h"
#include "secure_channel/tls_client.h"

namespace sc {

class VistorelSecureChannel final : public remote_display::SecureChannel {
 public:
  VistorelSecureChannel() = default;
  // Releases the context, the credential and the store before the object goes.
  ~VistorelSecureChannel() override;

  int Handshake(remote_display::ByteStream& stream, std::u16string_view serverName) override;
  int SendEncrypted(remote_display::ByteStream& stream, std::span<const uint8_t> message) override;

  // "TLS 1.2, <cipher>" once secured; empty before.
  std::string Description();

 private:
  TlsClient client_{Product::kVistorel};
};

// The factory a viewer puts into its session settings.
remote_display::SecureChannelFactory VistorelSecureChannelFactory();

}  // namespace sc
