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

#include <string>

namespace sc {

enum class Product { kVistorel, kQuorell };

std::string CertificateStoreDirectory();
void SetCertificateStoreDirectory(const std::string& directory);

std::string ServerThumbprint();
void SetServerThumbprint(const std::string& thumbprint);

std::string TrustFile(Product product);
void SetTrustFile(Product product, const std::string& path);

// Forgets what was set, so the environment is read again (tests).
void ResetSettings();

}  // namespace sc
