// Certificate decisions: the thumbprint setting, the store search and its order,
// creation, and the judgement of a server's certificate.

#include <gtest/gtest.h>

#include <filesystem>

#include "secure_channel/settings.h"
#include "secure_channel/sspi.h"
#include "secure_channel/tls_certificate.h"
#include "test_support.h"

namespace {

using namespace sc;
using sctest::Pki;
using sctest::ScopedStore;
namespace fs = std::filesystem;

std::string Hex(const std::array<uint8_t, 20>& bytes, const char* separator, bool upper) {
  std::string text;
  char pair[3];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(pair, sizeof pair, upper ? "%02X" : "%02x", bytes[i]);
    if (i > 0) text += separator;
    text += pair;
  }
  return text;
}

Certificate MakeServerCertificate(const std::string& commonName, bool selfSigned, bool withAlternativeName = false) {
  CertificateRequest request;
  request.commonName = commonName;
  request.usages = {kOidServerAuthentication};
  if (!selfSigned) request.issuer = Pki().authority;
  if (withAlternativeName) request.dnsNames = {"unrelated.example"};
  return CertCreate(request);
}

TEST(Thumbprint, TextForms) {
  std::array<uint8_t, 20> bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i * 3);
  struct Case {
    std::string text;
    bool accepted;
  };
  std::string canonical = Hex(bytes, " ", false);
  ASSERT_EQ(canonical.size(), 59u);
  const Case cases[] = {
      {canonical, true},
      {Hex(bytes, " ", true), true},
      {Hex(bytes, "", false), true},
      {Hex(bytes, "  ", true), true},
      {canonical.substr(0, 56), false},          // 19 pairs
      {canonical + " 00", false},                // 21 pairs
      {canonical.substr(0, 58), false},          // a lone digit at the end
      {"zz" + canonical.substr(2), false},       // not hexadecimal
      {canonical.substr(0, 1) + " " + canonical.substr(1), false},  // a blank inside a pair
      {"", false},
  };
  for (const Case& c : cases) {
    auto parsed = ParseThumbprint(c.text);
    EXPECT_EQ(parsed.has_value(), c.accepted) << "'" << c.text << "'";
    if (parsed) {
      EXPECT_EQ(*parsed, bytes);
    }
  }
}

TEST(WildcardMatch, Rules) {
  struct Case {
    const char* pattern;
    const char* host;
    bool matches;
  };
  const Case cases[] = {
      {"*.y.z", "x.y.z", true},  {"*.y.z", "y.z", false},     {"*.y.z", "x.w.z", false},
      {"x.y.z", "x.y.z", true},  {"X.y.z", "x.y.z", false},   {"x.y.z", "*.y.z", false},
      {"*", "x", false},         {"*.y.z", "xyz", false},     {"*.y.z", "a.b.y.z", false},
      {"*x.y.z", "q.y.z", true},  // everything up to the first dot is free
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CV7TLSCertificate::WildcardMatch(c.pattern, c.host), c.matches) << c.pattern << " / " << c.host;
  }
}

TEST(StoreSearch, AuthorityIssuedBeatsSelfSignedAndSelfSignedIsTheFallback) {
  ScopedStore scope;
  CertStore* store = CV7TLSCertificate::Instance().PersonalStore();
  ASSERT_NE(store, nullptr);
  Certificate selfSigned = MakeServerCertificate("x.y.z", true);
  Certificate issued = MakeServerCertificate("*.y.z", false);
  ASSERT_TRUE(store->Add(selfSigned));

  Certificate slot;
  ASSERT_EQ(CV7TLSCertificate::Instance().FindServerCertInStore(&slot, "x.y.z"), SEC_E_OK);
  EXPECT_EQ(CertThumbprint(slot), CertThumbprint(selfSigned));

  ASSERT_TRUE(store->Add(issued));
  slot.reset();
  ASSERT_EQ(CV7TLSCertificate::Instance().FindServerCertInStore(&slot, "x.y.z"), SEC_E_OK);
  EXPECT_EQ(CertThumbprint(slot), CertThumbprint(issued));
  EXPECT_TRUE(CertHasPrivateKey(slot));
}

TEST(StoreSearch, AlternativeNamesMatchAnyName) {
  Certificate withNames = MakeServerCertificate("a.example", false, true);
  EXPECT_TRUE(CV7TLSCertificate::MatchesHostName(withNames, "anything.at.all"));
  EXPECT_FALSE(CV7TLSCertificate::MatchesHostName(MakeServerCertificate("a.example", false), "b.example"));
}

TEST(StoreSearch, ACertificateForAnotherUsageIsPassedOverAndOneIsCreated) {
  ScopedStore scope;
  CertificateRequest clientOnly;
  clientOnly.commonName = "c.example";
  clientOnly.usages = {kOidClientAuthentication};
  clientOnly.issuer = Pki().authority;
  Certificate clientCertificate = CertCreate(clientOnly);
  ASSERT_TRUE(CV7TLSCertificate::Instance().PersonalStore()->Add(clientCertificate));
  Certificate slot;
  ASSERT_EQ(CV7TLSCertificate::Instance().FindServerCertInStore(&slot, "c.example"), SEC_E_OK);
  EXPECT_NE(CertThumbprint(slot), CertThumbprint(clientCertificate));
  EXPECT_TRUE(CertSubjectIsIssuer(slot));
}

// What a created certificate holds, whichever key set its key is in.
TEST(CreatedCertificate, HoldsTheNameTheServerUsageTheDescriptionAndFiveYears) {
  ScopedStore scope;
  Certificate created = CV7TLSCertificate::Instance().CreateSelfSignedCertificate(false, "device.test");
  ASSERT_TRUE(created);
  EXPECT_EQ(CertGetNameString(created, CertNameType::kCommonName), "device.test");
  EXPECT_TRUE(CertSubjectIsIssuer(created));
  EXPECT_TRUE(CertHasPrivateKey(created));
  EXPECT_TRUE(CertAllowsUsage(created, kOidServerAuthentication, false));
  EXPECT_FALSE(CertAllowsUsage(created, kOidClientAuthentication, true));
  EXPECT_EQ(CertDescription(created), "SSLStream Server Test created automatically");
  int64_t lifetime = CertNotAfter(created) - CertNotBefore(created);
  EXPECT_GE(lifetime, (5 * 365 + 1) * 86400LL);
  EXPECT_LE(lifetime, (5 * 365 + 2) * 86400LL);
  // It went into the personal store, key and all.
  CertStore* store = CV7TLSCertificate::Instance().PersonalStore();
  ASSERT_NE(store, nullptr);
  ASSERT_EQ(store->Enumerate().size(), 1u);
  EXPECT_TRUE(CertHasPrivateKey(store->FindByThumbprint(CertThumbprint(created))));

  Certificate unnamed = CV7TLSCertificate::Instance().CreateSelfSignedCertificate(false, "");
  EXPECT_EQ(CertGetNameString(unnamed, CertNameType::kCommonName), "localuser");
}

TEST(StoreSearch, CreatesACertificateWhenNothingFitsAndFindsItAgain) {
  ScopedStore scope;
  Certificate slot;
  ASSERT_EQ(CV7TLSCertificate::Instance().SelectServerCert(&slot, "device.test"), SEC_E_OK);
  ASSERT_TRUE(slot);
  EXPECT_EQ(CertGetNameString(slot, CertNameType::kCommonName), "device.test");
  EXPECT_TRUE(CertHasPrivateKey(slot));
  CertStore* store = CV7TLSCertificate::Instance().PersonalStore();
  ASSERT_NE(store, nullptr);
  ASSERT_EQ(store->Enumerate().size(), 1u);

  Certificate again;
  ASSERT_EQ(CV7TLSCertificate::Instance().SelectServerCert(&again, "device.test"), SEC_E_OK);
  EXPECT_EQ(CertThumbprint(again), CertThumbprint(slot));
  EXPECT_EQ(store->Enumerate().size(), 1u);
}

// The store of PEM files keeps keys: the directory and each file are the owner's only.
TEST(PemStore, DirectoryAndKeyFilesAreTheOwnersOnly) {
  ScopedStore scope;
  ASSERT_TRUE(CV7TLSCertificate::Instance().CreateSelfSignedCertificate(false, "owner.only"));
  auto files = std::vector<fs::path>(fs::directory_iterator(scope.path()), fs::directory_iterator());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::status(scope.path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(StoreSearch, EmptyNameIsServedByTheThumbprintOnly) {
  ScopedStore scope;
  Certificate slot;
  EXPECT_EQ(CV7TLSCertificate::Instance().FindServerCertInStore(&slot, ""), E_POINTER);
  EXPECT_EQ(CV7TLSCertificate::Instance().SelectServerCert(&slot, ""), E_POINTER);
  EXPECT_FALSE(slot);

  Certificate configured = MakeServerCertificate("configured.example", false);
  ASSERT_TRUE(CV7TLSCertificate::Instance().PersonalStore()->Add(configured));
  SetServerThumbprint(Hex(CertThumbprint(configured), " ", true));
  EXPECT_EQ(CV7TLSCertificate::Instance().SelectServerCert(&slot, ""), SEC_E_OK);
  EXPECT_EQ(CertThumbprint(slot), CertThumbprint(configured));
  Certificate filled = slot;
  EXPECT_EQ(CV7TLSCertificate::Instance().SelectServerCert(&slot, "x"), SEC_E_INVALID_HANDLE);

  // A thumbprint of a certificate that is not in the store, and one pair short.
  std::array<uint8_t, 20> absent = {};
  SetServerThumbprint(Hex(absent, " ", false));
  Certificate none;
  EXPECT_EQ(CV7TLSCertificate::Instance().CertFindCertificateBySignature(&none), SEC_E_CERT_UNKNOWN);
  SetServerThumbprint(Hex(CertThumbprint(configured), " ", true).substr(0, 56));
  EXPECT_EQ(CV7TLSCertificate::Instance().CertFindCertificateBySignature(&none), SEC_E_INVALID_PARAMETER);
  EXPECT_FALSE(none);
}

TEST(VerifyServerCertificate, Verdicts) {
  SetTrustFile(Product::kVistorel, Pki().trustFile);
  struct Case {
    const char* what;
    Certificate certificate;
    std::string name;
    SECURITY_STATUS expected;
  };
  const Case cases[] = {
      {"trusted, by host name", Pki().server, "localhost", 0},
      {"expired", Pki().expired, "localhost", CERT_E_EXPIRED},
      {"another name", Pki().otherName, "localhost", CERT_E_CN_NO_MATCH},
      {"a name the certificate does not list", Pki().server, "other.example", CERT_E_CN_NO_MATCH},
      {"untrusted self-signed", Pki().selfSigned, "localhost", CERT_E_UNTRUSTEDROOT},
      {"no name", Pki().server, "", SEC_E_WRONG_PRINCIPAL},
      {"no certificate", nullptr, "localhost", SEC_E_WRONG_PRINCIPAL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CV7TLSCertificate::VerifyServerCertificate(c.certificate, c.name, Product::kVistorel), c.expected)
        << c.what;
  }
  // The other build's trust setting is its own.
  SetTrustFile(Product::kQuorell, "");
  EXPECT_EQ(CV7TLSCertificate::VerifyServerCertificate(Pki().server, "localhost", Product::kQuorell),
            CERT_E_UNTRUSTEDROOT);
  sctest::RestoreSettings();
}

// A certificate issued by an authority that is neither trusted nor at hand: the chain
// ends below any root.
TEST(VerifyServerCertificate, UnknownIssuerIsRefused) {
  CertificateRequest unknown;
  unknown.commonName = "Unknown Authority";
  unknown.certificateAuthority = true;
  CertificateRequest leaf;
  leaf.commonName = "localhost";
  leaf.dnsNames = {"localhost"};
  leaf.usages = {kOidServerAuthentication};
  leaf.issuer = CertCreate(unknown);
  Certificate certificate = CertCreate(leaf);
  ASSERT_TRUE(certificate);
  SetTrustFile(Product::kVistorel, Pki().trustFile);
  EXPECT_EQ(CV7TLSCertificate::VerifyServerCertificate(certificate, "localhost", Product::kVistorel),
            CERT_E_UNTRUSTEDROOT);
  sctest::RestoreSettings();
}

TEST(VerifyServerCertificate, AddressesAreMatchedAgainstTheAddressNames) {
  SetTrustFile(Product::kVistorel, Pki().trustFile);
  EXPECT_EQ(CV7TLSCertificate::VerifyServerCertificate(Pki().server, "127.0.0.1", Product::kVistorel), 0);
  EXPECT_EQ(CV7TLSCertificate::VerifyServerCertificate(Pki().server, "127.0.0.2", Product::kVistorel),
            CERT_E_CN_NO_MATCH);
  EXPECT_EQ(CV7TLSCertificate::VerifyServerCertificate(Pki().otherName, "127.0.0.1", Product::kVistorel),
            CERT_E_CN_NO_MATCH);
  sctest::RestoreSettings();
}

TEST(Certificates, PemRoundTripKeepsTheCertificateAndItsProperties) {
  ScopedStore scope;
  Certificate created = CV7TLSCertificate::Instance().CreateSelfSignedCertificate(false, "round.trip");
  Certificate back = CertFromPem(CertToPem(created, false));
  ASSERT_TRUE(back);
  EXPECT_EQ(CertThumbprint(back), CertThumbprint(created));
  EXPECT_EQ(CertFingerprintSha256(back), CertFingerprintSha256(created));
  EXPECT_NE(CertFingerprintSha256(back), (std::array<uint8_t, 32>{}));
  EXPECT_FALSE(CertHasPrivateKey(back));
  EXPECT_EQ(CertDescription(back), kCreatedCertificateDescription);
  EXPECT_EQ(CertGetNameString(back, CertNameType::kFriendlyDisplay), kCreatedCertificateFriendlyName);
  EXPECT_FALSE(CertFromPem("not a certificate"));
}

TEST(Certificates, PemWithTheKeyKeepsTheKey) {
  ScopedStore scope;
  Certificate created = CV7TLSCertificate::Instance().CreateSelfSignedCertificate(true, "round.trip");
  Certificate back = CertFromPem(CertToPem(created, true));
  ASSERT_TRUE(back);
  EXPECT_EQ(CertThumbprint(back), CertThumbprint(created));
  EXPECT_TRUE(CertHasPrivateKey(back));
}

}  // namespace
