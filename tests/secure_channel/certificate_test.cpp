// Certificate decisions as tables over the neutral certificate interface: the thumbprint
// setting, the server's store search with its usage filter, the choice by thumbprint,
// creation, and the judgement of a server's certificate. No backend appears here, so
// that the same tables run on every backend.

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
using sctest::SignedBy;
using sctest::StoreEntry;
using sctest::Usage;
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

// The entries of a case, added to the store in the table's order; Enumerate may give
// them back in another (the store's own), which the rules below are written against.
std::vector<Certificate> FillStore(const std::vector<StoreEntry>& entries) {
  CertStore* store = CV7TLSCertificate::Instance().PersonalStore();
  EXPECT_NE(store, nullptr);
  std::vector<Certificate> added;
  for (const StoreEntry& entry : entries) {
    added.push_back(sctest::EntryCertificate(entry));
    EXPECT_TRUE(added.back() && store->Add(added.back())) << entry.commonName;
  }
  return added;
}

// The entry (an index into `added`) the store lists first or last among `candidates`.
int InStoreOrder(const std::vector<Certificate>& added, const std::vector<int>& candidates, bool last) {
  int found = -1;
  for (const Certificate& listed : CV7TLSCertificate::Instance().PersonalStore()->Enumerate()) {
    for (int index : candidates) {
      if (CertThumbprint(listed) != CertThumbprint(added[static_cast<std::size_t>(index)])) continue;
      if (!last) return index;
      found = index;
    }
  }
  return found;
}

// The server's certificate search: the usage filter (server authentication or no
// restriction, and a key in the store), the name (the common name with one leading
// wildcard label, or any name at all for a certificate with alternative names), an
// authority-issued certificate before a self-signed one, and a new self-signed
// certificate when nothing fits.
constexpr int kNew = -1;
struct ServerChoice {
  const char* what;
  std::vector<StoreEntry> entries;
  const char* hostName;
  std::vector<int> winners;  // the first of them in store order serves; kNew: one is made
};

// Runs the cases whose winner is made (`made`) or found in the store (otherwise): a made
// certificate's key goes into the machine key set, which not every system lets a test
// reach, so the two halves are tests of their own.
void CheckServerChoices(bool made) {
  const StoreEntry issued{"x.y.z"};
  const StoreEntry issuedWildcard{"*.y.z"};
  const StoreEntry selfSigned{"x.y.z", SignedBy::kItself};
  const ServerChoice cases[] = {
      {"an empty store", {}, "x.y.z", {kNew}},
      {"only a self-signed one: the fall-back", {selfSigned}, "x.y.z", {0}},
      {"issued beats self-signed", {selfSigned, issued}, "x.y.z", {1}},
      {"issued beats self-signed, either order", {issued, selfSigned}, "x.y.z", {0}},
      {"a wildcard one issued beats self-signed", {selfSigned, issuedWildcard}, "x.y.z", {1}},
      {"of two issued, the first", {issued, issuedWildcard}, "x.y.z", {0, 1}},
      {"of two self-signed, the first", {selfSigned, {"*.y.z", SignedBy::kItself}}, "x.y.z", {0, 1}},
      {"issued by any authority", {{"x.y.z", SignedBy::kOtherAuthority}}, "x.y.z", {0}},
      {"client authentication only", {{"x.y.z", SignedBy::kAuthority, Usage::kClient}}, "x.y.z", {kNew}},
      {"client-only beside self-signed", {{"x.y.z", SignedBy::kAuthority, Usage::kClient}, selfSigned}, "x.y.z", {1}},
      {"server and client", {{"x.y.z", SignedBy::kAuthority, Usage::kServerAndClient}}, "x.y.z", {0}},
      {"no usage restriction", {{"x.y.z", SignedBy::kAuthority, Usage::kUnrestricted}}, "x.y.z", {0}},
      {"no key in the store", {{"x.y.z", SignedBy::kAuthority, Usage::kServer, false}}, "x.y.z", {kNew}},
      {"another name", {{"w.y.z"}}, "x.y.z", {kNew}},
      {"names are compared exactly", {{"X.y.z"}}, "x.y.z", {kNew}},
      {"the wildcard covers one label", {issuedWildcard}, "a.x.y.z", {kNew}},
      {"alternative names serve any name",
       {{"a.example", SignedBy::kAuthority, Usage::kServer, true, "unrelated.example"}}, "anything.at.all", {0}},
      {"alternative names do not lift the usage filter",
       {{"a.example", SignedBy::kAuthority, Usage::kClient, true, "unrelated.example"}}, "anything.at.all", {kNew}},
  };
  for (const ServerChoice& c : cases) {
    if ((c.winners.front() == kNew) != made) continue;
    SCOPED_TRACE(c.what);
    ScopedStore scope;
    std::vector<Certificate> added = FillStore(c.entries);
    Certificate slot;
    ASSERT_EQ(CV7TLSCertificate::Instance().FindServerCertInStore(&slot, c.hostName), SEC_E_OK);
    ASSERT_TRUE(slot);
    EXPECT_TRUE(CertHasPrivateKey(slot));
    if (c.winners.front() == kNew) {
      for (const Certificate& certificate : added) EXPECT_NE(CertThumbprint(slot), CertThumbprint(certificate));
      EXPECT_TRUE(CertSubjectIsIssuer(slot));
      EXPECT_EQ(CertGetNameString(slot, CertNameType::kCommonName), c.hostName);
      EXPECT_TRUE(CV7TLSCertificate::Instance().PersonalStore()->FindByThumbprint(CertThumbprint(slot)));
    } else {
      int expected = InStoreOrder(added, c.winners, false);
      ASSERT_GE(expected, 0);
      EXPECT_EQ(CertThumbprint(slot), CertThumbprint(added[static_cast<std::size_t>(expected)]));
    }
  }
}

TEST(StoreSearch, ServerCertificateChoices) { CheckServerChoices(false); }
TEST(StoreSearch, CreatesACertificateWhenNothingFits) { CheckServerChoices(true); }

// The configured thumbprint comes before the search by name, whatever name is asked
// for; an empty name has nothing else to search by.
TEST(StoreSearch, ThumbprintChoices) {
  enum class Setting { kNone, kStored, kStoredLowerCaseUnspaced, kNotStored, kOnePairShort };
  enum class Served { kNothing, kConfigured, kByName };
  struct Case {
    Setting setting;
    const char* hostName;
    SECURITY_STATUS selected;       // SelectServerCert
    Served served;
    SECURITY_STATUS bySignature;    // CertFindCertificateBySignature alone
  };
  const Case cases[] = {
      {Setting::kStored, "", SEC_E_OK, Served::kConfigured, SEC_E_OK},
      {Setting::kStored, "x.y.z", SEC_E_OK, Served::kConfigured, SEC_E_OK},
      {Setting::kStoredLowerCaseUnspaced, "x.y.z", SEC_E_OK, Served::kConfigured, SEC_E_OK},
      {Setting::kNotStored, "x.y.z", SEC_E_OK, Served::kByName, SEC_E_CERT_UNKNOWN},
      {Setting::kNotStored, "", E_POINTER, Served::kNothing, SEC_E_CERT_UNKNOWN},
      {Setting::kOnePairShort, "x.y.z", SEC_E_OK, Served::kByName, SEC_E_INVALID_PARAMETER},
      {Setting::kOnePairShort, "", E_POINTER, Served::kNothing, SEC_E_INVALID_PARAMETER},
      {Setting::kNone, "x.y.z", SEC_E_OK, Served::kByName, SEC_E_INVALID_PARAMETER},
      {Setting::kNone, "", E_POINTER, Served::kNothing, SEC_E_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "setting " << static_cast<int>(c.setting) << ", name '" << c.hostName << "'");
    ScopedStore scope;
    std::vector<Certificate> added = FillStore({{"configured.example"}, {"x.y.z"}});
    const Certificate& configured = added[0];
    const Certificate& byName = added[1];
    std::array<uint8_t, 20> absent = {};
    switch (c.setting) {
      case Setting::kNone:
        break;
      case Setting::kStored:
        SetServerThumbprint(Hex(CertThumbprint(configured), " ", true));
        break;
      case Setting::kStoredLowerCaseUnspaced:
        SetServerThumbprint(Hex(CertThumbprint(configured), "", false));
        break;
      case Setting::kNotStored:
        SetServerThumbprint(Hex(absent, " ", false));
        break;
      case Setting::kOnePairShort:
        SetServerThumbprint(Hex(CertThumbprint(configured), " ", true).substr(0, 56));
        break;
    }
    Certificate alone;
    EXPECT_EQ(CV7TLSCertificate::Instance().CertFindCertificateBySignature(&alone), c.bySignature);
    EXPECT_EQ(static_cast<bool>(alone), c.bySignature == SEC_E_OK);

    Certificate slot;
    EXPECT_EQ(CV7TLSCertificate::Instance().SelectServerCert(&slot, c.hostName), c.selected);
    switch (c.served) {
      case Served::kNothing:
        EXPECT_FALSE(slot);
        break;
      case Served::kConfigured:
        EXPECT_EQ(CertThumbprint(slot), CertThumbprint(configured));
        break;
      case Served::kByName:
        EXPECT_EQ(CertThumbprint(slot), CertThumbprint(byName));
        break;
    }
    // A slot that holds a certificate already is refused and left as it is.
    if (slot) {
      Certificate held = slot;
      EXPECT_EQ(CV7TLSCertificate::Instance().SelectServerCert(&slot, "x.y.z"), SEC_E_INVALID_HANDLE);
      EXPECT_EQ(slot, held);
    }
  }
}

// The self-signed certificate made when nothing fits: its name, usage, properties and
// five-year lifetime, kept in the store and found again by the next search.
void CheckCreatedCertificates(bool machineKeySet) {
  struct Case {
    bool throughSearch;  // SelectServerCert on an empty store, else CreateSelfSignedCertificate
    bool machineKeySet;
    const char* name;
    const char* commonName;
  };
  const Case cases[] = {
      {true, true, "device.test", "device.test"},
      {false, true, "round.trip", "round.trip"},
      {false, false, "user.key.set", "user.key.set"},
      {false, false, "", "localuser"},
      {false, true, "", "localuser"},
  };
  for (const Case& c : cases) {
    if (c.machineKeySet != machineKeySet) continue;
    SCOPED_TRACE(c.name);
    ScopedStore scope;
    Certificate made;
    if (c.throughSearch) {
      ASSERT_EQ(CV7TLSCertificate::Instance().SelectServerCert(&made, c.name), SEC_E_OK);
    } else {
      made = CV7TLSCertificate::Instance().CreateSelfSignedCertificate(c.machineKeySet, c.name);
    }
    ASSERT_TRUE(made);
    EXPECT_EQ(CertGetNameString(made, CertNameType::kCommonName), c.commonName);
    EXPECT_TRUE(CertSubjectIsIssuer(made));
    EXPECT_TRUE(CertHasPrivateKey(made));
    EXPECT_TRUE(CertAllowsUsage(made, kOidServerAuthentication, false));
    EXPECT_FALSE(CertAllowsUsage(made, kOidClientAuthentication, false));
    EXPECT_EQ(CertDescription(made), kCreatedCertificateDescription);
    EXPECT_EQ(CertGetNameString(made, CertNameType::kFriendlyDisplay), kCreatedCertificateFriendlyName);
    int64_t lifetime = CertNotAfter(made) - CertNotBefore(made);
    EXPECT_GE(lifetime, (5 * 365 + 1) * 86400LL);
    EXPECT_LE(lifetime, (5 * 365 + 2) * 86400LL);

    CertStore* store = CV7TLSCertificate::Instance().PersonalStore();
    ASSERT_EQ(store->Enumerate().size(), 1u);
    EXPECT_TRUE(CertHasPrivateKey(store->FindByThumbprint(CertThumbprint(made))));
    Certificate again;
    ASSERT_EQ(CV7TLSCertificate::Instance().SelectServerCert(&again, c.commonName), SEC_E_OK);
    EXPECT_EQ(CertThumbprint(again), CertThumbprint(made));
    EXPECT_EQ(store->Enumerate().size(), 1u);
  }
}

TEST(CreatedCertificate, InTheUserKeySet) { CheckCreatedCertificates(false); }
TEST(CreatedCertificate, InTheMachineKeySet) { CheckCreatedCertificates(true); }

// The personal store of this backend is a directory: it and the file with the key are
// the owner's alone.
TEST(PemStore, DirectoryAndKeyFilesAreTheOwnersOnly) {
  ScopedStore scope;
  ASSERT_TRUE(CV7TLSCertificate::Instance().CreateSelfSignedCertificate(true, "device.test"));
  auto files = std::vector<fs::path>(fs::directory_iterator(scope.path()), fs::directory_iterator());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::status(scope.path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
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
      {"expired", Pki().expired, "127.0.0.1", CERT_E_EXPIRED},
      {"another name", Pki().otherName, "127.0.0.1", CERT_E_CN_NO_MATCH},
      {"another address", Pki().server, "127.0.0.2", CERT_E_CN_NO_MATCH},
      {"untrusted self-signed", Pki().selfSigned, "127.0.0.1", CERT_E_UNTRUSTEDROOT},
      {"issued by an unknown authority",
       sctest::EntryCertificate({"localhost", SignedBy::kOtherAuthority, Usage::kServer, true, "localhost"}),
       "localhost", CERT_E_UNTRUSTEDROOT},
      {"issued by an intermediate that did not come with it",
       sctest::EntryCertificate({"localhost", SignedBy::kIntermediate, Usage::kServer, true, "localhost"}),
       "localhost", CERT_E_UNTRUSTEDROOT},
      {"client authentication only",
       sctest::EntryCertificate({"localhost", SignedBy::kAuthority, Usage::kClient, true, "localhost"}), "localhost",
       CERT_E_WRONG_USAGE},
      {"no usage restriction",
       sctest::EntryCertificate({"localhost", SignedBy::kAuthority, Usage::kUnrestricted, true, "localhost"}),
       "localhost", 0},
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
