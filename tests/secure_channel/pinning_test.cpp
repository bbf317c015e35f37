// Certificates trusted on first use: the SHA-256 fingerprint they are known by, the file
// that remembers one per recorder address, where that file lives, and the policy setting
// that asks for pinning.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#endif

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "secure_channel/pinned_certificates.h"
#include "secure_channel/settings.h"
#include "test_support.h"

namespace {

using namespace sc;
using sctest::Pki;
namespace fs = std::filesystem;

#ifndef _WIN32
// SHA-256 of the certificate's DER, computed here from its PEM text.
Fingerprint DigestOfPem(const std::string& pem) {
  // Stays all zero when the PEM text cannot be parsed or encoded, which callers must rule out
  // before comparing.
  Fingerprint digest{};
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (x509 == nullptr) return digest;
  // Given a null pointer, i2d_X509 allocates the buffer itself, so it has to be released with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  const int length = i2d_X509(x509, &der);
  if (length > 0) SHA256(der, static_cast<std::size_t>(length), digest.data());
  OPENSSL_free(der);
  X509_free(x509);
  return digest;
}
#endif

// Stands in for a certificate's fingerprint: the pin file only compares and stores bytes, so
// different values serve as different certificates.
Fingerprint Filled(uint8_t value) {
  Fingerprint fingerprint;
  fingerprint.fill(value);
  return fingerprint;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// GoogleTest builds a new fixture object for each test, so every test gets its own directory and
// starts without a pin file.
class PinFile : public ::testing::Test {
 protected:
  void TearDown() override {
    // The overload with an error code does not throw, so a directory that cannot be removed does
    // not fail the test.
    std::error_code code;
    fs::remove_all(directory_, code);
  }
  fs::path directory_ = sctest::UniqueTemporaryDirectory("sc-pins");
  // Initialised from directory_, so it must stay declared after it.
  std::string file_ = (directory_ / "pinned-recorders").string();
};

#ifndef _WIN32
// The Windows build has no certificate backend yet.
TEST(Fingerprint, IsTheSha256OfTheEncodedCertificate) {
  for (const Certificate& certificate : {Pki().server, Pki().selfSigned, Pki().authority}) {
    const Fingerprint expected = DigestOfPem(CertToPem(certificate, false));
    // Without this, a failed DigestOfPem could match an equally empty fingerprint and the
    // comparison below would prove nothing.
    ASSERT_NE(expected, Fingerprint{});
    EXPECT_EQ(CertFingerprintSha256(certificate), expected);
    // The same certificate read back from its text keeps its fingerprint.
    EXPECT_EQ(CertFingerprintSha256(CertFromPem(CertToPem(certificate, true))), expected);
  }
  // Same subject, same name, another key: another fingerprint.
  EXPECT_NE(CertFingerprintSha256(Pki().server), CertFingerprintSha256(Pki().selfSigned));
  // No certificate gives the all-zero fingerprint.
  EXPECT_EQ(CertFingerprintSha256(nullptr), Fingerprint{});
}
#endif

TEST(Fingerprint, TextRoundTripAndForms) {
  Fingerprint bytes;
  // Gives 1, 8, 15 and so on up to 31 * 7 + 1 = 218, so no byte wraps and all differ; a swapped or
  // dropped byte would show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  const std::string text = FingerprintText(bytes);
  // 32 pairs of digits and 31 colons: 64 + 31 = 95.
  EXPECT_EQ(text.size(), 95u);
  EXPECT_EQ(text.substr(0, 9), "01:08:0F:");
  EXPECT_EQ(ParseFingerprint(text), bytes);
  std::string bare;
  for (char c : text) {
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    if (c != ':') bare.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  EXPECT_EQ(ParseFingerprint(bare), bytes);
  // 31 pairs and 30 colons make 92 characters, so the cut leaves no dangling colon and only the
  // number of pairs is wrong.
  EXPECT_FALSE(ParseFingerprint(text.substr(0, 92)));  // 31 pairs
  EXPECT_FALSE(ParseFingerprint(text + ":00"));        // 33 pairs
  // The length stays 95, so only the two characters that are not hex digits can cause the refusal.
  EXPECT_FALSE(ParseFingerprint("zz" + text.substr(2)));
  EXPECT_FALSE(ParseFingerprint(""));
}

TEST_F(PinFile, FirstUseIsRememberedThenTheSameOnePassesAndAnotherIsChanged) {
  Fingerprint onFile{};
  // Looking up an address before the file exists finds nothing and is no error.
  EXPECT_FALSE(FindPinnedCertificate(file_, "10.0.0.5"));
  EXPECT_EQ(CheckPinnedCertificate(file_, "10.0.0.5", Filled(1), &onFile), PinCheck::kFirstUse);
  EXPECT_EQ(onFile, Filled(1));
  EXPECT_EQ(FindPinnedCertificate(file_, "10.0.0.5"), Filled(1));
  EXPECT_EQ(CheckPinnedCertificate(file_, "10.0.0.5", Filled(1)), PinCheck::kSame);
  // On a mismatch onFile receives the remembered fingerprint, not the one presented, so a caller
  // can show both.
  EXPECT_EQ(CheckPinnedCertificate(file_, "10.0.0.5", Filled(2), &onFile), PinCheck::kChanged);
  EXPECT_EQ(onFile, Filled(1));
  // A changed certificate does not replace the pinned one.
  EXPECT_EQ(CheckPinnedCertificate(file_, "10.0.0.5", Filled(1)), PinCheck::kSame);
  // Each address has its own, and a name is not its prefix's.
  EXPECT_EQ(CheckPinnedCertificate(file_, "10.0.0.50", Filled(2)), PinCheck::kFirstUse);
  EXPECT_EQ(CheckPinnedCertificate(file_, "recorder.lab", Filled(3)), PinCheck::kFirstUse);
  EXPECT_EQ(FindPinnedCertificate(file_, "10.0.0.5"), Filled(1));
  EXPECT_EQ(ReadAll(file_), "10.0.0.5 " + FingerprintText(Filled(1)) + "\n10.0.0.50 " + FingerprintText(Filled(2)) +
                                "\nrecorder.lab " + FingerprintText(Filled(3)) + "\n");
#ifndef _WIN32
  // Readable and writable by the owner alone, mode 0600.
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST_F(PinFile, LinesWrittenByHandAreReadAndKept) {
  {
    std::ofstream out(file_, std::ios::binary);
    // Mixes what an editor may leave behind: a comment, CRLF line ends, repeated and trailing
    // spaces, an empty line. Binary mode keeps the line ends exactly as written here.
    out << "# recorders of the lab\r\n"
        << "10.0.0.7   " << FingerprintText(Filled(7)) << "  \r\n"
        << "10.0.0.8 not-a-fingerprint\n"
        << "\n";
  }
  EXPECT_EQ(CheckPinnedCertificate(file_, "10.0.0.7", Filled(7)), PinCheck::kSame);
  // A line that gives no fingerprint pins nothing, and survives the next addition.
  EXPECT_EQ(CheckPinnedCertificate(file_, "10.0.0.8", Filled(8)), PinCheck::kFirstUse);
  const std::string text = ReadAll(file_);
  // The line was written with CRLF, so finding it directly followed by a newline shows that the
  // rewrite drops the carriage return.
  EXPECT_NE(text.find("# recorders of the lab\n"), std::string::npos);
  EXPECT_NE(text.find("10.0.0.8 not-a-fingerprint\n"), std::string::npos);
  // The address now has two lines, the unreadable one and the new pin.
  EXPECT_NE(text.find("10.0.0.8 " + FingerprintText(Filled(8)) + "\n"), std::string::npos);
}

TEST_F(PinFile, WhatCannotBeAKeyOrAFileIsUnusable) {
  // An address is the first word of its line, so an empty one or one holding a space, tab or line
  // break could not be read back as the same key.
  for (const char* address : {"", "two words", "line\nbreak", "tab\there"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(CheckPinnedCertificate(file_, address, Filled(1)), PinCheck::kUnusable);
  }
  // The refusal comes before anything is written, so not even an empty file appears.
  EXPECT_FALSE(fs::exists(file_));
  // A directory where the file should be can be neither read nor replaced.
  fs::create_directories(file_);
  EXPECT_EQ(CheckPinnedCertificate(file_, "10.0.0.5", Filled(1)), PinCheck::kUnusable);
  EXPECT_FALSE(FindPinnedCertificate(file_, "10.0.0.5"));
}

TEST(PinnedCertificatesFile, LivesBesideTheStore) {
  SetCertificateStoreDirectory("/srv/viewer/certificates");
  EXPECT_EQ(fs::path(PinnedCertificatesFile()), fs::path("/srv/viewer/pinned-recorders"));
  // With a trailing slash, parent_path alone would yield the certificates directory itself, and
  // the file would land inside the store.
  SetCertificateStoreDirectory("/srv/viewer/certificates/");
  EXPECT_EQ(fs::path(PinnedCertificatesFile()), fs::path("/srv/viewer/pinned-recorders"));
  // The settings are shared by the whole process, so they are put back for the tests that follow.
  sctest::RestoreSettings();
}

TEST(TlsPolicySetting, NamesAndTheEnvironment) {
  EXPECT_EQ(ParseTlsPolicy("fallback"), TlsPolicy::kFallback);
  EXPECT_EQ(ParseTlsPolicy("PIN"), TlsPolicy::kPin);
  EXPECT_EQ(ParseTlsPolicy("Require"), TlsPolicy::kRequire);
  // A misspelt name gives no value rather than a default; what to do then is left to the caller,
  // as the environment cases below show.
  EXPECT_FALSE(ParseTlsPolicy("requre"));
  EXPECT_FALSE(ParseTlsPolicy(""));
  for (TlsPolicy policy : {TlsPolicy::kFallback, TlsPolicy::kPin, TlsPolicy::kRequire})
    EXPECT_EQ(ParseTlsPolicy(TlsPolicyName(policy)), policy);
#ifndef _WIN32
  struct Case {
    const char* value;  // null: unset
    TlsPolicy policy;
  };
  // Unset and empty both mean fallback, while a value that is present but not understood must not
  // weaken the policy.
  const Case cases[] = {
      {nullptr, TlsPolicy::kFallback}, {"", TlsPolicy::kFallback},   {"pin", TlsPolicy::kPin},
      {"require", TlsPolicy::kRequire}, {"plain", TlsPolicy::kRequire},  // unknown: the strictest
  };
  for (const Case& c : cases) {
    // The null of the unset case must not be streamed as a C string.
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    if (c.value != nullptr)
      setenv("VISTOREL_TLS_POLICY", c.value, 1);
    else
      unsetenv("VISTOREL_TLS_POLICY");
    // The reset follows the change of the variable, so the policy is worked out from the new value
    // and not from the previous case.
    ResetSettings();
    EXPECT_EQ(CurrentTlsPolicy(), c.policy);
  }
  unsetenv("VISTOREL_TLS_POLICY");
  // The host's choice wins over the environment.
  setenv("VISTOREL_TLS_POLICY", "require", 1);
  ResetSettings();
  // Set after the reset, which would otherwise discard it.
  SetTlsPolicy(TlsPolicy::kPin);
  EXPECT_EQ(CurrentTlsPolicy(), TlsPolicy::kPin);
  unsetenv("VISTOREL_TLS_POLICY");
#endif
  sctest::RestoreSettings();
}

}  // namespace
