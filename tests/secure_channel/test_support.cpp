/*
 * Supplies the secure channel tests with certificates, isolated certificate stores and raw TLS
 * bytes. Pki and Authorities build their certificates once, on first use, and EntryCertificate
 * issues further ones from them and keeps them for reuse. A temporary directory set up before the
 * first test serves as the default store; a ScopedStore replaces it for its lifetime, and
 * RestoreSettings then points back to it. FirstClientHello and Seal call the security function
 * table directly and return their bytes as vectors, which are empty on the failures they check
 * for.
 */
#include "test_support.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>

#include "secure_channel/settings.h"
#include "secure_channel/tls_client.h"
#include "secure_channel/tls_certificate.h"
#include "secure_channel/tls_server.h"

namespace sctest {
namespace fs = std::filesystem;

// The clock value keeps separate runs apart, and the counter separates two calls in one process
// that read the same clock value. The caller has to remove the directory.
fs::path UniqueTemporaryDirectory(const std::string& stem) {
  static std::atomic<int> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  fs::path path = fs::temp_directory_path() /
                  (stem + "-" + std::to_string(stamp) + "-" + std::to_string(counter.fetch_add(1)));
  fs::create_directories(path);
  return path;
}

namespace {

// Makes the authority first, because the certificates after it name it as issuer. The later
// requests are copies of the server's with a few fields changed, so each differs from a good
// certificate in just the respect under test.
struct PkiHolder {
  TestPki pki;
  PkiHolder() {
    pki.directory = UniqueTemporaryDirectory("sc-pki");
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    sc::CertificateRequest ca;
    ca.commonName = "Test Authority";
    ca.certificateAuthority = true;
    pki.authority = sc::CertCreate(ca);

    sc::CertificateRequest server;
    // The address and "localhost" are both listed, so a client may connect by either.
    server.commonName = "127.0.0.1";
    server.ipAddresses = {"127.0.0.1"};
    server.dnsNames = {"localhost"};
    server.usages = {sc::kOidServerAuthentication};
    server.issuer = pki.authority;
    pki.server = sc::CertCreate(server);

    sc::CertificateRequest expired = server;
    // Times are in seconds. The certificate was valid from two years ago until one year ago, a
    // year being 365 * 86400 = 31536000 seconds.
    expired.notBefore = now - 2 * 365 * 86400;
    expired.notAfter = now - 365 * 86400;
    pki.expired = sc::CertCreate(expired);

    sc::CertificateRequest other = server;
    other.commonName = "other.example";
    other.ipAddresses.clear();
    other.dnsNames = {"other.example"};
    pki.otherName = sc::CertCreate(other);

    sc::CertificateRequest self = server;
    // Without an issuer the certificate signs itself, so the authority in the trust file does not
    // vouch for it.
    self.issuer = nullptr;
    pki.selfSigned = sc::CertCreate(self);

    pki.trustFile = (pki.directory / "authority.pem").string();
    // The false leaves the private key out of the file. The stream is a temporary, so the file is
    // written and closed by the end of this statement.
    std::ofstream(pki.trustFile) << sc::CertToPem(pki.authority, false);
  }
  ~PkiHolder() {
    // The overload with an error code does not throw on a failed removal, which matters in a
    // destructor.
    std::error_code code;
    fs::remove_all(pki.directory, code);
  }
};

}  // namespace

const TestPki& Pki() {
  // Built by the first caller, even with several threads, and destroyed at exit together with its
  // directory.
  static PkiHolder holder;
  return holder.pki;
}

namespace {

// Authorities beyond the one in Pki, plus the certificates issued so far. The constructor calls
// Pki, so that holder is complete before this one and outlives it.
struct TableAuthorities {
  sc::Certificate other;
  sc::Certificate intermediate;
  std::mutex lock;
  std::map<std::string, sc::Certificate> made;
  TableAuthorities() {
    sc::CertificateRequest request;
    request.commonName = "Other Authority";
    request.certificateAuthority = true;
    other = sc::CertCreate(request);
    // The request is reused and still asks for a certificate authority; the issuer makes this one
    // subordinate to the test authority.
    request.commonName = "Test Intermediate";
    request.issuer = Pki().authority;
    intermediate = sc::CertCreate(request);
  }
};

TableAuthorities& Authorities() {
  static TableAuthorities authorities;
  return authorities;
}

// Goes through PEM text without the key, which yields a separate certificate and leaves the key of
// the original in place.
sc::Certificate WithoutKey(const sc::Certificate& certificate) {
  return sc::CertFromPem(sc::CertToPem(certificate, false));
}

}  // namespace

sc::Certificate EntryCertificate(const StoreEntry& entry) {
  TableAuthorities& authorities = Authorities();
  // An intermediate entry ignores the entry's other fields and comes without its key.
  if (entry.isIntermediate) return WithoutKey(authorities.intermediate);
  // The key holds the fields that shape the certificate. withKey is left out, so two entries that
  // differ in it alone share one certificate, with and without its private key.
  std::string key = entry.commonName + "|" + std::to_string(static_cast<int>(entry.signedBy)) + "|" +
                    std::to_string(static_cast<int>(entry.usage)) + "|" + entry.alternativeName;
  // Held until the return, so two threads asking for the same entry cannot both create it.
  std::lock_guard<std::mutex> guard(authorities.lock);
  // The lookup inserts an empty certificate for a new key, and the test below takes that as not
  // yet made.
  sc::Certificate& made = authorities.made[key];
  if (!made) {
    sc::CertificateRequest request;
    request.commonName = entry.commonName;
    if (!entry.alternativeName.empty()) request.dnsNames = {entry.alternativeName};
    switch (entry.usage) {
      case Usage::kServer:
        request.usages = {sc::kOidServerAuthentication};
        break;
      case Usage::kClient:
        request.usages = {sc::kOidClientAuthentication};
        break;
      case Usage::kServerAndClient:
        request.usages = {sc::kOidServerAuthentication, sc::kOidClientAuthentication};
        break;
      // No usage is set here, and no issuer for kItself below, so the request keeps its defaults.
      case Usage::kUnrestricted:
        break;
    }
    switch (entry.signedBy) {
      case SignedBy::kAuthority:
        request.issuer = Pki().authority;
        break;
      case SignedBy::kOtherAuthority:
        request.issuer = authorities.other;
        break;
      case SignedBy::kIntermediate:
        request.issuer = authorities.intermediate;
        break;
      case SignedBy::kItself:
        break;
    }
    made = sc::CertCreate(request);
  }
  // The stored certificate keeps its key, and an entry without one gets a stripped copy.
  return entry.withKey ? made : WithoutKey(made);
}

namespace {

// No test may reach the user's own store: until a test sets its own, every store of this
// binary is one temporary directory, removed at the end.
class QuietStoreEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    // The store one level down, so that the pinned certificates beside it stay inside; its
    // own name unique too, because a system store is known by the last part alone.
    root_ = UniqueTemporaryDirectory("sc-default-store");
    path_ = root_ / root_.filename();
    sc::SetCertificateStoreDirectory(path_.string());
  }
  void TearDown() override {
    std::error_code code;
    fs::remove_all(root_, code);
  }
  static const fs::path& path() { return path_; }

 private:
  static fs::path root_;
  static fs::path path_;
};
fs::path QuietStoreEnvironment::root_;
fs::path QuietStoreEnvironment::path_;

// The initializer registers the environment before main runs, and nothing reads the variable
// afterwards. GoogleTest takes ownership of the object and calls its SetUp before the first test.
[[maybe_unused]] ::testing::Environment* const quietStore =
    ::testing::AddGlobalTestEnvironment(new QuietStoreEnvironment);

}  // namespace

void RestoreSettings() {
  // The reset comes first, so that the values set below are the ones that remain.
  sc::ResetSettings();
  sc::SetCertificateStoreDirectory(QuietStoreEnvironment::path().string());
  sc::SetServerThumbprint("");
  sc::SetTrustFile(sc::Product::kVistorel, "");
  sc::SetTrustFile(sc::Product::kQuorell, "");
  // The policy of the environment the tests run in must not change what they see.
  sc::SetTlsPolicy(sc::TlsPolicy::kFallback);
}

// path_ is computed from root_, so root_ must be declared before it in the class. The store and
// the credential cache are cleared after the directory changes, so that nothing loaded from the
// previous one is used.
ScopedStore::ScopedStore() : root_(UniqueTemporaryDirectory("sc-store")), path_(root_ / root_.filename()) {
  fs::create_directories(path_);
  sc::SetCertificateStoreDirectory(path_.string());
  sc::SetServerThumbprint("");
  sc::CV7TLSCertificate::Instance().ResetStore();
  sc::CV7TLSServCleComm::ClearCredentialCacheForTesting();
}

ScopedStore::~ScopedStore() {
  sc::CV7TLSCertificate::Instance().ResetStore();
  sc::CV7TLSServCleComm::ClearCredentialCacheForTesting();
  RestoreSettings();
  std::error_code code;
  // The directory goes last, when the settings no longer point to it.
  fs::remove_all(root_, code);
}

// Runs the first client step of a handshake. The table, the credential and the context stay in the
// pair, so a caller can carry the handshake on from there.
std::vector<uint8_t> FirstClientHello(ContextPair& pair, const char* target) {
  using namespace sc;
  pair.table = InitSecurityInterface();
  if (pair.table == nullptr) return {};
  SchannelCred data;
  data.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  data.dwFlags = kClientCredentialFlags;
  EXPECT_EQ(pair.table->AcquireCredentialsHandle(kUnifiedSecurityPackage, SECPKG_CRED_OUTBOUND, data,
                                                 &pair.clientCredential),
            SEC_E_OK);
  // The buffer starts out null and the package supplies the memory for the token. It is therefore
  // copied into the vector and then given back through FreeContextBuffer.
  SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc output{SECBUFFER_VERSION, 1, &token};
  uint32_t attributes = 0;
  // The null context and null input mark this as the opening call. The expected status says that
  // the handshake waits for the peer's answer.
  EXPECT_EQ(pair.table->InitializeSecurityContext(&pair.clientCredential, nullptr, target, kClientContextFlags, 0,
                                                  SECURITY_NATIVE_DREP, nullptr, 0, &pair.client, &output,
                                                  &attributes),
            SEC_I_CONTINUE_NEEDED);
  if (token.pvBuffer == nullptr) return {};
  const auto* bytes = static_cast<const uint8_t*>(token.pvBuffer);
  std::vector<uint8_t> hello(bytes, bytes + token.cbBuffer);
  pair.table->FreeContextBuffer(token.pvBuffer);
  return hello;
}

std::vector<uint8_t> Seal(sc::SecurityFunctionTable* table, sc::CtxtHandle* from, const std::string& text) {
  using namespace sc;
  SecPkgContext_StreamSizes sizes;
  if (table->QueryStreamSizes(from, &sizes) != SEC_E_OK) return {};
  // Header, text and trailer lie in one block, so the text is encrypted in place and the result is
  // already a contiguous record.
  std::vector<uint8_t> record(sizes.cbHeader + text.size() + sizes.cbTrailer);
  std::memcpy(record.data() + sizes.cbHeader, text.data(), text.size());
  SecBuffer buffers[4] = {{sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                          {static_cast<uint32_t>(text.size()), SECBUFFER_DATA, record.data() + sizes.cbHeader},
                          {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes.cbHeader + text.size()},
                          {}};
  SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
  if (table->EncryptMessage(from, 0, &message, 0) != SEC_E_OK) return {};
  // cbTrailer is the most a trailer can take, and EncryptMessage sets the length really used. If
  // 36 bytes were reserved and 20 used, the record is cut by 16; spare bytes left at the end would
  // be read as the start of the next record.
  record.resize(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
  return record;
}

}  // namespace sctest
