#pragma once
// Every certificate decision of the secure channel: which certificate a server
// connection presents, which one a client presents when asked, and how the other side's
// certificate is judged.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "secure_channel/certificate.h"
#include "secure_channel/pinned_certificates.h"
#include "secure_channel/settings.h"
#include "secure_channel/sspi.h"

namespace sc {

class TlsClient;

inline constexpr char kCreatedCertificateDescription[] = "SSLStream Server Test created automatically";
inline constexpr char kCreatedCertificateFriendlyName[] = "SSLStream Testing";
inline constexpr char kDefaultCertificateName[] = "localuser";
inline constexpr char kStoreSearchTitle[] = "Server store certificated";

// Reads 20 two-digit hexadecimal pairs (either case; blanks between pairs skipped).
// Nothing when the text does not give exactly 20 bytes.
std::optional<std::array<uint8_t, 20>> ParseThumbprint(std::string_view text);

class CV7TLSCertificate {
 public:
  // The process-wide instance, made on first use.
  static CV7TLSCertificate& Instance();

  // Server side. The slot must be empty on entry; the caller owns what it receives.
  SECURITY_STATUS SelectServerCert(Certificate* slot, const std::string& hostName);
  SECURITY_STATUS CertFindCertificateBySignature(Certificate* slot);
  SECURITY_STATUS FindServerCertInStore(Certificate* slot, const std::string& hostName);
  static bool MatchesHostName(const Certificate& certificate, const std::string& hostName);
  static bool WildcardMatch(std::string_view pattern, std::string_view host);
  Certificate CreateSelfSignedCertificate(bool machineKeySet, const std::string& name);
  // Without a desktop there is no dialog: the certificate is traced instead.
  static void ShowCertificate(const Certificate& certificate, const char* title);
  static bool VerifyClientCertificate(const Certificate& certificate);
  static bool AcceptClientCertificate(const Certificate& certificate, bool verdict);

  // Client side.
  static void ChooseClientCertificate(TlsClient& client);
  static SECURITY_STATUS VerifyServerCertificate(const Certificate& certificate, const std::string& serverName,
                                                 Product product = Product::kVistorel);
  // For a certificate that failed verification: the pin of the server name in
  // PinnedCertificatesFile(), made on first use.
  static PinCheck CheckPinnedServerCertificate(const Certificate& certificate, const std::string& serverName);

  // The personal store, opened on first use and kept; null while it cannot be opened.
  CertStore* PersonalStore(int32_t* error = nullptr);
  // Forgets the open store so the next use opens the configured directory (tests).
  void ResetStore();

 private:
  CV7TLSCertificate() = default;
  std::mutex storeMutex_;
  CertStore store_;
};

}  // namespace sc
