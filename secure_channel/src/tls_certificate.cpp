/*
 * Picks, creates and checks the certificates for both ends of a TLS connection. A server tries the
 * configured thumbprint first, then searches the personal store by host name, and makes a
 * self-signed certificate when nothing there fits. A client checks the server's chain or its
 * pinned fingerprint, and can swap in a credential with a client certificate when the server asks
 * for one. The store is one shared object, opened on first use, with a mutex around opening and
 * replacing it.
 */
#include "secure_channel/tls_certificate.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/trace.h"
#include "secure_channel/tls_client.h"

namespace sc {
namespace {

constexpr auto kChannel = platform::TraceChannel::kSecureChannel;
// Limited keeps one byte less than this, so a name of 200 bytes is cut to 127 in the trace.
constexpr std::size_t kDisplayNameLimit = 128;

// Gives 0 to 15, or -1 for a character that is no hex digit, which ParseThumbprint takes as bad
// input; 'b' gives 1 + 10 = 11.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Limited(std::string name) {
  if (name.size() > kDisplayNameLimit - 1) name.resize(kDisplayNameLimit - 1);
  return name;
}

// A short, stable number for a certificate in trace lines (the first thumbprint bytes).
unsigned TraceId(const Certificate& certificate) {
  auto thumbprint = CertThumbprint(certificate);
  return (static_cast<unsigned>(thumbprint[0]) << 24) | (static_cast<unsigned>(thumbprint[1]) << 16) |
         (static_cast<unsigned>(thumbprint[2]) << 8) | thumbprint[3];
}

}  // namespace

// Needs exactly 20 bytes as pairs of hex digits. Spaces may stand between pairs but not inside
// one: "AB 0c" reads as 0xAB, 0x0C, while "A B" fails because the space is taken as the low digit.
// Both letter cases work, and other separators such as colons give nullopt.
std::optional<std::array<uint8_t, 20>> ParseThumbprint(std::string_view text) {
  std::array<uint8_t, 20> bytes = {};
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    // A single digit left at the end has no partner, and reading text[i + 1] would run past the
    // text.
    if (i + 1 >= text.size()) return std::nullopt;
    int high = HexDigit(text[i]);
    int low = HexDigit(text[i + 1]);
    // The count is tested before the write below, so a 21st byte is refused instead of landing
    // behind the array.
    if (high < 0 || low < 0 || count == bytes.size()) return std::nullopt;
    bytes[count++] = static_cast<uint8_t>((high << 4) | low);
    i += 2;
  }
  if (count != bytes.size()) return std::nullopt;
  return bytes;
}

// The static is built on the first call, which C++ makes safe between threads, and lives until the
// process ends.
CV7TLSCertificate& CV7TLSCertificate::Instance() {
  static CV7TLSCertificate instance;
  return instance;
}

// Returns null when the store cannot be opened, with the reason in *error. Nothing records the
// failure, so the next call tries to open it again.
CertStore* CV7TLSCertificate::PersonalStore(int32_t* error) {
  std::lock_guard<std::mutex> guard(storeMutex_);
  if (!store_.IsOpen() && !store_.Open(CertificateStoreDirectory(), error)) return nullptr;
  return &store_;
}

// Replaces the object inside store_, so a pointer handed out earlier keeps its address but sees
// the new store. The next PersonalStore call opens it if it is closed.
void CV7TLSCertificate::ResetStore() {
  std::lock_guard<std::mutex> guard(storeMutex_);
  store_ = CertStore();
}

// The slot must arrive empty, because a filled slot is how the thumbprint search shows its
// success. When the thumbprint is malformed or matches nothing, that status is dropped and the
// search by host name decides.
SECURITY_STATUS CV7TLSCertificate::SelectServerCert(Certificate* slot, const std::string& hostName) {
  RL_TRACE(kChannel, " SelectServerCert for Subject = %s", hostName.c_str());
  if (slot == nullptr || *slot) return SEC_E_INVALID_HANDLE;
  SECURITY_STATUS status = CertFindCertificateBySignature(slot);
  if (*slot) return status;
  return FindServerCertInStore(slot, hostName);
}

SECURITY_STATUS CV7TLSCertificate::CertFindCertificateBySignature(Certificate* slot) {
  std::optional<std::array<uint8_t, 20>> thumbprint = ParseThumbprint(ServerThumbprint());
  if (!thumbprint) return SEC_E_INVALID_PARAMETER;
  int32_t error = 0;
  CertStore* store = PersonalStore(&error);
  // The Win32 code becomes a failure status: 5 turns into 0x80070005.
  if (store == nullptr) return HRESULT_FROM_WIN32(error);
  slot->reset();
  Certificate found = store->FindByThumbprint(*thumbprint);
  if (!found) return SEC_E_CERT_UNKNOWN;
  *slot = found;
  RL_TRACE(kChannel,
           "CertFindCertificateBySignature found certificate '%s' is allowed to be used for server authentication.",
           Limited(CertGetNameString(found, CertNameType::kFriendlyDisplay)).c_str());
  return SEC_E_OK;
}

// Takes the first fitting certificate that has a separate issuer and stops there. Self-signed ones
// only wait in fallback, where the first found stays. With self-signed A and B followed by issued
// C, C is taken; without C it is A. Only when both are missing is a new certificate made.
SECURITY_STATUS CV7TLSCertificate::FindServerCertInStore(Certificate* slot, const std::string& hostName) {
  if (slot == nullptr || hostName.empty()) return E_POINTER;
  int32_t error = 0;
  CertStore* store = PersonalStore(&error);
  if (store == nullptr) return HRESULT_FROM_WIN32(error);

  Certificate taken;
  Certificate fallback;
  for (const Certificate& certificate : store->Enumerate()) {
    // The usage filter: server authentication, or no usage restriction at all. Only a
    // certificate whose key is in the store can serve a connection.
    if (!CertAllowsUsage(certificate, kOidServerAuthentication, true) || !CertHasPrivateKey(certificate)) continue;
    ShowCertificate(certificate, kStoreSearchTitle);
    if (CertGetNameString(certificate, CertNameType::kFriendlyDisplay).empty() ||
        CertGetNameString(certificate, CertNameType::kSimpleDisplay).empty()) {
      continue;
    }
    if (!MatchesHostName(certificate, hostName)) {
      RL_TRACE(kChannel, "Certificate 0x%.8x has wrong subject name.", TraceId(certificate));
      continue;
    }
    if (!CertSubjectIsIssuer(certificate)) {
      taken = certificate;
      break;
    }
    if (!fallback) {
      RL_TRACE(kChannel, "Self-signed certificate 0x%.8x was found and saved in case it is needed.",
               TraceId(certificate));
      fallback = certificate;
    }
  }
  if (taken) {
    *slot = taken;
    return SEC_E_OK;
  }
  if (fallback) {
    RL_TRACE(kChannel, "Self-signed certificate 0x%.8x was the best we had.", TraceId(fallback));
    *slot = fallback;
    return SEC_E_OK;
  }
  // The new certificate is also added to the store, so a later search for the same name can find
  // it there instead of making another.
  Certificate created = CreateSelfSignedCertificate(true, hostName);
  if (!created) return HRESULT_FROM_WIN32(platform::kErrorAccessDenied);
  *slot = created;
  return SEC_E_OK;
}

bool CV7TLSCertificate::MatchesHostName(const Certificate& certificate, const std::string& hostName) {
  // A certificate with alternative names is taken as meant for any name: the chain check
  // of the client, not this choice, compares them.
  if (CertHasDecodableExtension(certificate, kOidSubjectAltName) ||
      CertHasDecodableExtension(certificate, kOidSubjectAltNameOld)) {
    return true;
  }
  // The common name from the certificate is the pattern, so a star counts there and not in the
  // host name asked for.
  std::string commonName = CertGetNameString(certificate, CertNameType::kCommonName);
  if (commonName.empty()) return false;
  return WildcardMatch(commonName, hostName);
}

// Cuts both names at their first dot and compares the rest. "*.example.com" fits
// "pc1.example.com", as both leave ".example.com", but not "a.b.example.com", which leaves
// ".b.example.com". A name without a dot fits only when both are equal.
bool CV7TLSCertificate::WildcardMatch(std::string_view pattern, std::string_view host) {
  if (pattern == host) return true;
  if (pattern.empty() || pattern.front() != '*') return false;
  std::size_t patternDot = pattern.find('.');
  std::size_t hostDot = host.find('.');
  if (patternDot == std::string_view::npos || hostDot == std::string_view::npos) return false;
  return pattern.substr(patternDot) == host.substr(hostDot);
}

Certificate CV7TLSCertificate::CreateSelfSignedCertificate(bool machineKeySet, const std::string& name) {
  // On Linux the key lives beside the certificate in the owner's store, so the key-set
  // choice only counts on Windows.
  CertificateRequest request;
  request.machineKeySet = machineKeySet;
  request.commonName = name.empty() ? kDefaultCertificateName : name;
  // This usage lets the certificate pass the usage filter of FindServerCertInStore later.
  request.usages = {kOidServerAuthentication};
  request.description = kCreatedCertificateDescription;
  request.friendlyName = kCreatedCertificateFriendlyName;
  int32_t error = 0;
  Certificate created = CertCreate(request, &error);
  if (!created) return nullptr;
  CertStore* store = PersonalStore(&error);
  if (store == nullptr || !store->Add(created, &error)) return nullptr;
  // The certificate is already in the store at this point; if its key is missing, the private-key
  // filter of FindServerCertInStore skips it there.
  if (!CertHasPrivateKey(created)) return nullptr;
  return created;
}

void CV7TLSCertificate::ShowCertificate(const Certificate& certificate, const char* title) {
  RL_TRACE(kChannel, "%s: %s", title, CertSummary(certificate).c_str());
  RL_TRACE(kChannel, "111 Certificate for %s",
           Limited(CertGetNameString(certificate, CertNameType::kSimpleDisplay)).c_str());
}

// Gives only the verdict on the chain. The server's CompleteHandshake hands it to its accept
// callback, which has the last word.
bool CV7TLSCertificate::VerifyClientCertificate(const Certificate& certificate) {
  if (!certificate) return false;
  ChainPolicy policy;
  policy.usages = {kOidClientAuthentication, kOidMicrosoftServerGated, kOidNetscapeServerGated};
  policy.authType = AuthType::kClient;
  policy.extraTrustFile = TrustFile(Product::kQuorell);
  return CertVerifyChain(certificate, policy) == 0;
}

// The default accept callback. It follows the verdict, except that a null certificate is refused
// whatever the verdict says; the name serves the trace alone.
bool CV7TLSCertificate::AcceptClientCertificate(const Certificate& certificate, bool verdict) {
  std::string name = certificate ? CertGetNameString(certificate, CertNameType::kFriendlyDisplay) : std::string();
  RL_TRACE(kChannel, "client certificate '%s': %s", name.empty() ? "<unknown>" : Limited(name).c_str(),
           verdict ? "good" : "refused");
  return certificate && verdict;
}

// HandshakeLoop calls this when a step reports SEC_I_INCOMPLETE_CREDENTIALS, then repeats the step
// on the same bytes. If no certificate fits or a query fails, the client's credential stays as it
// was.
void CV7TLSCertificate::ChooseClientCertificate(TlsClient& client) {
  SecurityFunctionTable* table = client.table();
  if (table == nullptr) return;
  std::vector<std::vector<uint8_t>> issuers;
  if (table->QueryIssuerList(client.context(), &issuers) != SEC_E_OK) return;
  CertStore* store = client.store();
  if (store == nullptr) return;
  std::vector<Certificate> all = store->Enumerate();
  auto issuerAccepted = [&](const Certificate& certificate) {
    // Up the chain through the store: the certificate's issuer, its issuer's issuer...
    Certificate link = certificate;
    // The limit ends the walk when certificates name each other as issuer in a circle. An issuer
    // that is not in the store leaves link null and ends it too.
    for (int depth = 0; link && depth < 8; ++depth) {
      std::vector<uint8_t> issuer = CertIssuerNameDer(link);
      if (std::find(issuers.begin(), issuers.end(), issuer) != issuers.end()) return true;
      // A self-signed certificate is its own issuer, so there is nothing further up. The test
      // comes after the search in the server's list, so a listed root still counts.
      if (CertSubjectIsIssuer(link)) return false;
      Certificate next;
      for (const Certificate& candidate : all) {
        if (CertSubjectNameDer(candidate) == issuer) next = candidate;
      }
      link = next;
    }
    return false;
  };
  for (const Certificate& certificate : all) {
    if (!CertHasPrivateKey(certificate) || !CertAllowsUsage(certificate, kOidClientAuthentication, true) ||
        !issuerAccepted(certificate)) {
      continue;
    }
    SchannelCred authData;
    authData.dwVersion = SCHANNEL_CRED_VERSION;
    authData.paCred = {certificate};
    CredHandle replacement;
    // The new handle is acquired before the old one is freed, so a failure here leaves the client
    // with a working credential.
    if (table->AcquireCredentialsHandle(kUnifiedSecurityPackage, SECPKG_CRED_OUTBOUND, authData, &replacement) !=
        SEC_E_OK) {
      continue;
    }
    // Every acceptable chain replaces the one before: the last one found wins.
    table->FreeCredentialsHandle(client.credential());
    *client.credential() = replacement;
  }
}

// Returns 0 for acceptance. An empty server name is refused at once, since the chain check would
// have no name to compare. RunHandshake can still accept a refused certificate through its pin.
SECURITY_STATUS CV7TLSCertificate::VerifyServerCertificate(const Certificate& certificate,
                                                           const std::string& serverName, Product product) {
  if (!certificate || serverName.empty()) return SEC_E_WRONG_PRINCIPAL;
  ChainPolicy policy;
  policy.usages = {kOidServerAuthentication, kOidMicrosoftServerGated, kOidNetscapeServerGated};
  policy.authType = AuthType::kServer;
  policy.serverName = serverName;
  policy.extraTrustFile = TrustFile(product);
  return CertVerifyChain(certificate, policy);
}

// Compares the certificate's SHA-256 with the one pinned for this server name. RunHandshake turns
// here after a failed chain check when pinning is on, accepts kFirstUse and kSame, and ends the
// handshake on the other two results.
PinCheck CV7TLSCertificate::CheckPinnedServerCertificate(const Certificate& certificate,
                                                        const std::string& serverName) {
  if (!certificate) return PinCheck::kUnusable;
  const std::string file = PinnedCertificatesFile();
  const Fingerprint presented = CertFingerprintSha256(certificate);
  // Receives the stored fingerprint, so that the kChanged trace can show it beside the presented
  // one.
  Fingerprint pinned{};
  const PinCheck check = CheckPinnedCertificate(file, serverName, presented, &pinned);
  switch (check) {
    case PinCheck::kFirstUse:
      RL_TRACE(kChannel, "certificate of %s pinned on first use: SHA-256 %s", serverName.c_str(),
               FingerprintText(presented).c_str());
      break;
    case PinCheck::kSame:
      RL_TRACE(kChannel, "certificate of %s is the pinned one", serverName.c_str());
      break;
    case PinCheck::kChanged:
      RL_TRACE(kChannel, "certificate of %s has changed: pinned SHA-256 %s, presented %s", serverName.c_str(),
               FingerprintText(pinned).c_str(), FingerprintText(presented).c_str());
      break;
    case PinCheck::kUnusable:
      RL_TRACE(kChannel, "pinned certificates in %s cannot be used for %s", file.c_str(), serverName.c_str());
      break;
  }
  return check;
}

}  // namespace sc
