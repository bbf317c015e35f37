/*
 * Runs the TLS handshake with the recorder, turns its result into a verdict on whether the link
 * may go on, and encrypts outgoing messages. The policy given at construction steers both the
 * client's pinning and that verdict. Handshake has to come first: it leaves the client's outcome,
 * from which RefusalFor, a pure function, derives the stored refusal, and Description has text
 * only once the client is secured. The free functions at the end word refusals and warnings for
 * the user and build channels.
 */
#include "remote_display/secure_start/vistorel_secure_channel.h"

#include "platform/text.h"
#include "secure_channel/pinned_certificates.h"

namespace remote_display {

VistorelSecureChannel::VistorelSecureChannel(sc::TlsPolicy policy) : policy_(policy) {
  client_.SetPinUntrustedCertificates(policy == sc::TlsPolicy::kPin);
}

VistorelSecureChannel::~VistorelSecureChannel() { client_.Release(); }

int VistorelSecureChannel::Handshake(sc::ByteChannel& stream, std::u16string_view serverName) {
  // Cleared first because a successful handshake returns before the assignment below, and a
  // refusal from an earlier attempt would otherwise survive it.
  refusal_ = TlsRefusal::kNone;
  const int status = client_.Handshake(stream, serverName);
  if (status == 0) return 0;
  // Only a recorder without TLS may be pinned and silent at once; the file is read for
  // that case alone.
  bool pinned = false;
  if (policy_ == sc::TlsPolicy::kPin && client_.outcome() == sc::HandshakeOutcome::kNoTls) {
    pinned = sc::FindPinnedCertificate(sc::PinnedCertificatesFile(), platform::Utf16ToUtf8(serverName)).has_value();
  }
  // The failing status is returned even when the refusal is kNone, so the two answer different
  // questions: whether TLS came up, and whether policy forbids going on without it.
  refusal_ = RefusalFor(policy_, client_.outcome(), pinned);
  return status;
}

// Under kPin, kNoTls gives kNone for an unpinned recorder but kPinnedRecorderWithoutTls for a
// pinned one; under kRequire it gives kRecorderWithoutTls and `pinned` plays no part. The
// remaining failures are refused alike under both policies.
TlsRefusal RefusalFor(sc::TlsPolicy policy, sc::HandshakeOutcome outcome, bool pinned) {
  using sc::HandshakeOutcome;
  if (policy == sc::TlsPolicy::kFallback || outcome == HandshakeOutcome::kSecured) return TlsRefusal::kNone;
  switch (outcome) {
    case HandshakeOutcome::kNotRun:
    case HandshakeOutcome::kNoTls:
      if (policy == sc::TlsPolicy::kRequire) return TlsRefusal::kRecorderWithoutTls;
      return pinned ? TlsRefusal::kPinnedRecorderWithoutTls : TlsRefusal::kNone;
    case HandshakeOutcome::kBrokenOff: return TlsRefusal::kHandshakeFailed;
    case HandshakeOutcome::kCertificateRefused: return TlsRefusal::kUntrustedCertificate;
    case HandshakeOutcome::kCertificateChanged: return TlsRefusal::kChangedCertificate;
    case HandshakeOutcome::kPinUnusable: return TlsRefusal::kPinsUnusable;
    case HandshakeOutcome::kSecured: break;
  }
  return TlsRefusal::kNone;
}

int VistorelSecureChannel::SendEncrypted(sc::ByteChannel& stream, std::span<const uint8_t> message) {
  const sc::EncryptedSend sent = client_.SendEncrypted(stream, message.data(), static_cast<int>(message.size()));
  // The session takes one number: the record's failure status, else the socket's error.
  return sent.status != sc::SEC_E_OK ? sent.status : sent.socketError;
}

std::string VistorelSecureChannel::Description() {
  sc::SecPkgContext_ConnectionInfo info;
  // The order matters: the client is asked for connection details only once secured, and `info` is
  // read only after that call has filled it. Otherwise the text is empty.
  if (!client_.secured() || client_.ConnectionInfo(&info) != sc::SEC_E_OK) return {};
  const char* version = info.dwProtocol == sc::SP_PROT_TLS1_2_CLIENT   ? "TLS 1.2"
                        : info.dwProtocol == sc::SP_PROT_TLS1_3_CLIENT ? "TLS 1.3"
                                                                       : "TLS";
  return std::string(version) + ", " + info.cipher;
}

std::string DescribeTlsRefusal(TlsRefusal refusal, std::string_view host) {
  const std::string name(host);
  // Names the policy current at this call, not one stored in a channel.
  const std::string policy = std::string("VISTOREL_TLS_POLICY=") + sc::TlsPolicyName(sc::CurrentTlsPolicy());
  switch (refusal) {
    case TlsRefusal::kNone: break;
    case TlsRefusal::kRecorderWithoutTls:
      return name + " does not speak TLS, and " + policy + " forbids a plain link";
    case TlsRefusal::kPinnedRecorderWithoutTls:
      return name + " no longer speaks TLS, though its certificate is pinned in " + sc::PinnedCertificatesFile() +
             ": refused, since a plain link is what a machine in the middle would offer";
    case TlsRefusal::kHandshakeFailed:
      return "the TLS handshake with " + name + " failed, and " + policy + " forbids a plain link";
    case TlsRefusal::kUntrustedCertificate:
      return "the certificate of " + name + " failed verification, and " + policy +
             " forbids a plain link (trust its issuer with VISTOREL_TRUST_FILE)";
    case TlsRefusal::kChangedCertificate:
      return "the certificate of " + name + " is not the one pinned for it in " + sc::PinnedCertificatesFile() +
             ": refused; if the recorder's certificate was replaced on purpose, remove its line from that file";
    case TlsRefusal::kPinsUnusable:
      return "the pinned certificates in " + sc::PinnedCertificatesFile() + " cannot be read or written";
  }
  // Reached for kNone, which has no wording of its own.
  return "the link to " + name + " cannot be secured";
}

std::string PlainPasswordWarning(std::string_view host) {
  return "the link to " + std::string(host) + " is not encrypted: the password will cross the network in the clear";
}

SecureChannelFactory VistorelSecureChannelFactory() {
  // The policy is looked up inside the lambda, so each new channel takes the one current at its
  // creation and keeps it.
  return [] { return std::make_unique<VistorelSecureChannel>(sc::CurrentTlsPolicy()); };
}

}  // namespace remote_display
