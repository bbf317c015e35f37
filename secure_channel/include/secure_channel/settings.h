#pragma once
// The settings of the secure channel. Each is read from the environment at first use
// and may be set by the host (or a test) instead:
//   RL_CERT_STORE               the personal certificate store directory; default
//                               $XDG_DATA_HOME/recorder-link/certificates, else
//                               ~/.local/share/recorder-link/certificates. On Windows
//                               the name of a system store of the current user (the
//                               last part of a path); default "MY"
//   QUORELL_SERVER_THUMBPRINT   `ServerThumbprint`: the preferred server certificate
//   VISTOREL_TRUST_FILE         PEM certificates a viewer trusts beside the system roots
//   QUORELL_TRUST_FILE          the same for the peer services library
//   VISTOREL_TLS_POLICY         what a viewer does when TLS does not secure its link:
//                               fallback (the default), pin or require (see TlsPolicy)

#include <optional>
#include <string>
#include <string_view>

namespace sc {

enum class Product { kVistorel, kQuorell };

std::string CertificateStoreDirectory();
void SetCertificateStoreDirectory(const std::string& directory);

std::string ServerThumbprint();
void SetServerThumbprint(const std::string& thumbprint);

std::string TrustFile(Product product);
void SetTrustFile(Product product, const std::string& path);

// What a viewer does when the TLS handshake with a recorder does not secure the link.
enum class TlsPolicy {
  // Any failure, a refused certificate included, is followed by a plain reconnect.
  kFallback,
  // A recorder that does not speak TLS (it closes, or answers the ClientHello with
  // anything but a handshake record) is reached in plain, unless a certificate was pinned
  // for its address. A certificate that fails verification is trusted on first use:
  // remembered for the address and kept in TLS; a different one later is refused.
  kPin,
  // Never plain: every failure ends the session.
  kRequire,
};
// "fallback", "pin" or "require" (any case); nothing for any other text.
std::optional<TlsPolicy> ParseTlsPolicy(std::string_view text);
const char* TlsPolicyName(TlsPolicy policy);
// An unknown value in the environment gives kRequire: a mistyped policy must not open
// the way to plain text.
TlsPolicy CurrentTlsPolicy();
void SetTlsPolicy(TlsPolicy policy);

// Where the pinned certificates are kept: the file "pinned-recorders" beside the
// personal store's directory.
std::string PinnedCertificatesFile();

// Forgets what was set, so the environment is read again (tests).
void ResetSettings();

}  // namespace sc
