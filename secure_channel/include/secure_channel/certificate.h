#pragma once
// Certificates as the secure channel sees them: an opaque, shared, immutable value with
// the few queries the certificate decisions need, a way to make new ones, a chain check
// against the trusted roots, and the personal certificate store (on Linux a directory of
// PEM files, on Windows a system store of the current user). The cryptography behind it
// lives in one backend file.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sc {

struct CertContext;  // backend data: the certificate, its key when known, its properties
using Certificate = std::shared_ptr<const CertContext>;

inline constexpr char kOidServerAuthentication[] = "1.3.6.1.5.5.7.3.1";
inline constexpr char kOidClientAuthentication[] = "1.3.6.1.5.5.7.3.2";
inline constexpr char kOidMicrosoftServerGated[] = "1.3.6.1.4.1.311.10.3.3";
inline constexpr char kOidNetscapeServerGated[] = "2.16.840.1.113730.4.1";
inline constexpr char kOidSubjectAltName[] = "2.5.29.17";
inline constexpr char kOidSubjectAltNameOld[] = "2.5.29.7";
inline constexpr char kOidCommonName[] = "2.5.4.3";

enum class CertNameType {
  kFriendlyDisplay,  // the friendly name property, else the simple display name
  kSimpleDisplay,    // the subject's common name, else its first attribute
  kCommonName,       // the subject's common name only
};

// Empty text when the name is missing.
std::string CertGetNameString(const Certificate& certificate, CertNameType type);
// True when subject and issuer names are equal (self-issued).
bool CertSubjectIsIssuer(const Certificate& certificate);
// True when the extension is present and its value decodes.
bool CertHasDecodableExtension(const Certificate& certificate, const char* oid);
// True when the enhanced key usage lists the identifier, or (when `noRestrictionMatches`)
// when the certificate carries no enhanced key usage at all.
bool CertAllowsUsage(const Certificate& certificate, const char* oid, bool noRestrictionMatches);
// SHA-1 over the encoded certificate: the thumbprint that names it in a store.
std::array<uint8_t, 20> CertThumbprint(const Certificate& certificate);
// SHA-256 over the encoded certificate: the fingerprint a pinned certificate is known by.
std::array<uint8_t, 32> CertFingerprintSha256(const Certificate& certificate);
// True when the certificate's private key can be reached (on Windows: its container
// opens and holds the key).
bool CertHasPrivateKey(const Certificate& certificate);
std::string CertDescription(const Certificate& certificate);
std::vector<uint8_t> CertIssuerNameDer(const Certificate& certificate);
std::vector<uint8_t> CertSubjectNameDer(const Certificate& certificate);
// Seconds since 1970 (UTC).
int64_t CertNotBefore(const Certificate& certificate);
int64_t CertNotAfter(const Certificate& certificate);
// One line for a trace: subject, issuer, validity and thumbprint; never the key.
std::string CertSummary(const Certificate& certificate);
// The certificate (and, when asked and present, its private key) as PEM text.
std::string CertToPem(const Certificate& certificate, bool withPrivateKey);
// Reads the first certificate of PEM text and the private key beside it, if any. (The
// Windows backend writes and reads certificates only: its keys stay in their containers.)
Certificate CertFromPem(std::string_view pem);

// What a new certificate should hold.
struct CertificateRequest {
  std::string commonName;
  std::vector<std::string> dnsNames;  // subject alternative names
  std::vector<std::string> ipAddresses;
  int64_t notBefore = 0;  // seconds since 1970; 0 is now
  int64_t notAfter = 0;   // 0 is notBefore plus five calendar years
  std::vector<std::string> usages;  // enhanced key usage identifiers; empty: none
  bool certificateAuthority = false;
  Certificate issuer;  // with its private key; none makes the certificate self-signed
  std::string description;
  std::string friendlyName;
  int rsaBits = 2048;
  // Windows: the key's container is in the machine's key set instead of the user's. (The
  // OpenSSL backend keeps every key beside its certificate.)
  bool machineKeySet = false;
};

// A new RSA key and certificate, signed with SHA-256. None (and *error, a system-style
// status) on failure.
Certificate CertCreate(const CertificateRequest& request, int32_t* error = nullptr);

// Chain check.
enum class AuthType { kServer, kClient };
struct ChainPolicy {
  std::vector<std::string> usages;  // any one of them suffices
  AuthType authType = AuthType::kServer;
  std::string serverName;  // host name or dotted IPv4 address; empty: no name check
  std::string extraTrustFile;  // PEM certificates trusted beside the system's roots
  int64_t verificationTime = 0;  // 0 is now
};
// 0 when the chain of `certificate` (with the certificates that came with it) reaches a
// trusted root and meets the policy; otherwise CERT_E_EXPIRED, CERT_E_UNTRUSTEDROOT,
// CERT_E_CN_NO_MATCH, CERT_E_WRONG_USAGE, TRUST_E_CERT_SIGNATURE or CERT_E_CHAINING.
int32_t CertVerifyChain(const Certificate& certificate, const ChainPolicy& policy);
// The certificates that arrived with a peer's certificate (its chain), leaf excluded.
std::vector<Certificate> CertPeerChain(const Certificate& certificate);

// The personal store. On Linux one PEM file per certificate with its private key, named
// by the thumbprint, readable by the owner only, in a directory only the owner may enter.
// On Windows the system store of the current user that the last part of `directory`
// names ("MY", the personal store, by default); the keys stay in the user's key
// containers.
class CertStore {
 public:
  // Opens (and creates, owner-only) the directory or the store. False when that fails.
  bool Open(const std::string& directory, int32_t* error = nullptr);
  bool IsOpen() const { return open_; }
  const std::string& directory() const { return directory_; }
  // Every certificate of the store, oldest first (files with equal times by name).
  std::vector<Certificate> Enumerate() const;
  // Writes the certificate (with its key) into the store; an existing one of the same
  // thumbprint is replaced.
  bool Add(const Certificate& certificate, int32_t* error = nullptr);
  Certificate FindByThumbprint(const std::array<uint8_t, 20>& thumbprint) const;

 private:
  bool open_ = false;
  std::string directory_;
};

}  // namespace sc
