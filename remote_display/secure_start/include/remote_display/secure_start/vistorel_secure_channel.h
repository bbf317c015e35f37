#pragma once
// The viewer's secure channel: the TLS client of the remote display session, one per
// connection attempt, behind the session's SecureChannel seam.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "remote_display/session/secure_channel.h"
#include "secure_channel/settings.h"
#include "secure_channel/tls_client.h"

namespace remote_display {

class VistorelSecureChannel final : public SecureChannel {
 public:
  // The policy decides what a failed handshake allows (see sc::TlsPolicy).
  explicit VistorelSecureChannel(sc::TlsPolicy policy = sc::TlsPolicy::kFallback);
  // Releases the context, the credential and the store before the object goes.
  ~VistorelSecureChannel() override;

  int Handshake(sc::ByteChannel& stream, std::u16string_view serverName) override;
  int SendEncrypted(sc::ByteChannel& stream, std::span<const uint8_t> message) override;
  TlsRefusal Refusal() const override { return refusal_; }

  // "TLS 1.2, <cipher>" once secured; empty before.
  std::string Description();

 private:
  sc::TlsPolicy policy_;
  TlsRefusal refusal_ = TlsRefusal::kNone;
  sc::TlsClient client_{sc::Product::kVistorel};
};

// What a failed handshake allows under `policy`: kNone for a plain reconnect.
// `pinned`: a certificate is pinned for the recorder's address.
TlsRefusal RefusalFor(sc::TlsPolicy policy, sc::HandshakeOutcome outcome, bool pinned);

// What a host tells its user, in words, when `refusal` ended the session with `host`.
std::string DescribeTlsRefusal(TlsRefusal refusal, std::string_view host);
// What a host tells its user before a password leaves over a plain link to `host`.
std::string PlainPasswordWarning(std::string_view host);

// The factory a viewer puts into its session settings. Each session's channel takes the
// policy in force when it is made (sc::CurrentTlsPolicy(), which the host may set).
SecureChannelFactory VistorelSecureChannelFactory();

}  // namespace remote_display
