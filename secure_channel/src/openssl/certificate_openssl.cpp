// Certificates on OpenSSL 3: names, usages, creation, chain checks and the PEM store.

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

#include "certificate_text.h"
#include "openssl/cert_context.h"
#include "platform/errors.h"
#include "platform/socket.h"
#include "secure_channel/sspi.h"

namespace sc {
namespace {

namespace fs = std::filesystem;

// Turns a C free function into a unique_ptr deleter. The function is a template argument, so it
// has to match void(T*) exactly; anything else needs a small wrapper such as FreeX509Stack.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using ExtKeyUsagePtr = std::unique_ptr<EXTENDED_KEY_USAGE, Deleter<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>>;

// Frees the stack and drops one reference on each certificate in it, so whoever pushes a
// certificate must first take a reference for the stack.
void FreeX509Stack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
using X509StackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeX509Stack>>;

// The DER encoding of a name, or an empty vector when the name is null or cannot be encoded.
std::vector<uint8_t> NameDer(const X509_NAME* name) {
  std::vector<uint8_t> out;
  if (name == nullptr) return out;
  unsigned char* der = nullptr;
  // With a null output pointer the library allocates the buffer itself, which is why it is
  // released with OPENSSL_free after the copy.
  int length = i2d_X509_NAME(name, &der);
  if (length > 0) out.assign(der, der + length);
  OPENSSL_free(der);
  return out;
}

std::string NameEntryText(const X509_NAME* name, int index) {
  const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
  if (entry == nullptr) return {};
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
  unsigned char* utf8 = nullptr;
  // Converts whichever ASN.1 string type the entry has to UTF-8. On failure the length is negative
  // and utf8 stays null, so the text is empty and the free below does nothing.
  int length = ASN1_STRING_to_UTF8(&utf8, data);
  std::string text;
  if (length > 0) text.assign(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

std::string CommonName(const X509* x509) {
  const X509_NAME* subject = X509_get_subject_name(x509);
  // Starting from -1 searches from the first entry; with several common names the first one in the
  // subject wins.
  int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return {};
  return NameEntryText(subject, index);
}

// Seconds since 1970 in UTC. A null or unparsable time gives 0, which callers cannot tell from the
// epoch itself.
int64_t TimeOf(const ASN1_TIME* time) {
  struct tm broken = {};
  if (time == nullptr || ASN1_TIME_to_tm(time, &broken) != 1) return 0;
  // Days from the civil date, so no time-zone setting of the process takes part.
  int year = broken.tm_year + 1900;
  int month = broken.tm_mon + 1;
  // Years are counted from March, so that a leap day falls at the end of the year: January and
  // February belong to the year before.
  year -= month <= 2 ? 1 : 0;
  int era = (year >= 0 ? year : year - 399) / 400;
  int yearOfEra = year - era * 400;
  // Days since 1 March; the factor 153/5 reproduces the month lengths from March on. 1 January has
  // shifted month 10: (153 * 10 + 2) / 5 = 306, plus 1 - 1.
  int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + broken.tm_mday - 1;
  int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era is 400 years or 146097 days, and 719468 days lie between 1 March of year 0 and 1
  // January 1970. For 1970-01-01 the year is 1969, the era 4 and the day of the era 135080: 584388
  // + 135080 - 719468 = 0.
  int64_t days = static_cast<int64_t>(era) * 146097 + dayOfEra - 719468;
  return days * 86400 + broken.tm_hour * 3600 + broken.tm_min * 60 + broken.tm_sec;
}

bool SetTime(ASN1_TIME* target, int64_t seconds) {
  return ASN1_TIME_set(target, static_cast<time_t>(seconds)) != nullptr;
}

// The same moment a number of calendar years later; 29 February becomes 28 February in
// a year without it.
bool SetTimeYearsLater(ASN1_TIME* target, int64_t seconds, int years) {
  struct tm broken = {};
  time_t t = static_cast<time_t>(seconds);
  if (OPENSSL_gmtime(&t, &broken) == nullptr) return false;
  int year = broken.tm_year + 1900 + years;
  int day = broken.tm_mday;
  // Leap rule for the target year, not the start year: 29 February 2024 plus 5 years lands in
  // 2029, which has none, so the text starts with 20290228.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (broken.tm_mon == 1 && day == 29 && !leap) day = 28;
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", year, broken.tm_mon + 1, day,
                broken.tm_hour, broken.tm_min, broken.tm_sec);
  // The X.509 variant accepts the four-digit year and stores the short UTCTime form where the
  // certificate profile asks for it, that is, for years before 2050.
  return ASN1_TIME_set_string_X509(target, text) == 1;
}

// Parses `value` in OpenSSL's configuration syntax, such as "critical,CA:TRUE", and appends the
// extension. False when the text does not parse or the extension cannot be added.
bool AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context gives the parser both certificates; the value "hash" takes the public key from the
  // subject certificate, so that key must already be set.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) return false;
  // X509_add_ext stores a copy, at the end because of -1, so our own extension is freed whether or
  // not it was added.
  bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// Folds OpenSSL's verification errors into the Windows certificate statuses that CertVerifyChain
// returns. Several causes share one status, and an error without a case of its own becomes
// CERT_E_CHAINING.
int32_t MapVerifyError(long error) {
  switch (error) {
    case X509_V_OK:
      return 0;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
      return CERT_E_EXPIRED;
    // A missing issuer and a self-signed certificate outside the trust store come to the same
    // thing for the caller: the chain does not end in a trusted root.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return CERT_E_UNTRUSTEDROOT;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return CERT_E_CN_NO_MATCH;
    case X509_V_ERR_INVALID_PURPOSE:
      return CERT_E_WRONG_USAGE;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return TRUST_E_CERT_SIGNATURE;
    default:
      return CERT_E_CHAINING;
  }
}

// The system's trusted roots plus the certificates of a trust file. Reading the system's
// roots costs tens of milliseconds, so each store is made once per process and trust
// file (a changed file is read again) and shared: verification only reads it.
StorePtr TrustStore(const std::string& trustFile) {
  struct Entry {
    X509_STORE* store = nullptr;
    fs::file_time_type stamp;
  };
  // Made after the library's own start, so freed before its clean-up at exit.
  struct Stores {
    ~Stores() {
      for (auto& item : entries) X509_STORE_free(item.second.store);
    }
    std::map<std::string, Entry> entries;
  };
  static std::mutex mutex;
  static Stores cache;
  auto& stores = cache.entries;
  std::error_code code;
  // The file's time is the cache's change marker. With no trust file it is a constant, so that
  // entry is read once and never refreshed; a failed lookup does not throw but yields a fixed
  // minimum time.
  fs::file_time_type stamp = trustFile.empty() ? fs::file_time_type() : fs::last_write_time(trustFile, code);
  // Held to the end of the function, so threads asking at once for the same store wait for one
  // load instead of each reading the roots.
  std::lock_guard<std::mutex> guard(mutex);
  Entry& entry = stores[trustFile];
  if (entry.store == nullptr || entry.stamp != stamp) {
    X509_STORE* fresh = X509_STORE_new();
    // The entry is left as it was, so a later call tries again.
    if (fresh == nullptr) return nullptr;
    X509_STORE_set_default_paths(fresh);
    if (!trustFile.empty() && X509_STORE_load_file(fresh, trustFile.c_str()) != 1) {
      // A trust file that cannot be read adds nothing; the system's roots still count.
      ERR_clear_error();
    }
    // Drops only the cache's reference on the replaced store. A verification still running on it
    // holds its own, taken by the up_ref below, and keeps it alive.
    X509_STORE_free(entry.store);
    entry.store = fresh;
    entry.stamp = stamp;
  }
  // The caller's reference, which the returned StorePtr gives back; the cache keeps its own.
  // Without it the caller's release would free the cached store.
  X509_STORE_up_ref(entry.store);
  return StorePtr(entry.store);
}

}  // namespace

Certificate WrapCertificate(X509* x509, EVP_PKEY* key) {
  if (x509 == nullptr) return nullptr;
  auto context = std::make_shared<CertContext>();
  // The context's destructor frees one reference on each pointer it holds, so it takes its own
  // here and the caller's stays with the caller.
  X509_up_ref(x509);
  context->x509 = x509;
  if (key != nullptr) {
    EVP_PKEY_up_ref(key);
    context->key = key;
  }
  return context;
}

// Each kind of name falls back to a weaker one: friendly name, then common name, then the first
// entry of the subject. Only kCommonName has no fallback. Empty for an empty certificate.
std::string CertGetNameString(const Certificate& certificate, CertNameType type) {
  if (!certificate) return {};
  switch (type) {
    case CertNameType::kFriendlyDisplay:
      if (!certificate->friendlyName.empty()) return certificate->friendlyName;
      return CertGetNameString(certificate, CertNameType::kSimpleDisplay);
    case CertNameType::kSimpleDisplay: {
      std::string name = CommonName(certificate->x509);
      if (!name.empty()) return name;
      const X509_NAME* subject = X509_get_subject_name(certificate->x509);
      return X509_NAME_entry_count(subject) > 0 ? NameEntryText(subject, 0) : std::string();
    }
    case CertNameType::kCommonName:
      return CommonName(certificate->x509);
  }
  return {};
}

// Compares names only; no signature is checked, so a true result does not prove that the
// certificate signed itself.
bool CertSubjectIsIssuer(const Certificate& certificate) {
  if (!certificate) return false;
  return X509_NAME_cmp(X509_get_subject_name(certificate->x509),
                       X509_get_issuer_name(certificate->x509)) == 0;
}

bool CertHasDecodableExtension(const Certificate& certificate, const char* oid) {
  if (!certificate) return false;
  // The 1 accepts numeric OIDs only, so a name such as "subjectAltName" gives false here.
  ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
  if (object == nullptr) return false;
  int index = X509_get_ext_by_OBJ(certificate->x509, object, -1);
  ASN1_OBJECT_free(object);
  if (index < 0) return false;
  X509_EXTENSION* extension = X509_get_ext(certificate->x509, index);
  // Null both when the library has no decoder for this extension type and when its content is
  // malformed; either way the answer is false.
  void* decoded = X509V3_EXT_d2i(extension);
  if (decoded == nullptr) return false;
  const X509V3_EXT_METHOD* method = X509V3_EXT_get(extension);
  // The decoded value must be released the way its type was made: through its ASN.1 template when
  // the method has one, else through the method's own free function.
  if (method != nullptr && method->it != nullptr) {
    ASN1_item_free(static_cast<ASN1_VALUE*>(decoded), ASN1_ITEM_ptr(method->it));
  } else if (method != nullptr && method->ext_free != nullptr) {
    method->ext_free(decoded);
  }
  return true;
}

// Whether the extended key usage extension lists `oid`, given in dotted form.
// `noRestrictionMatches` decides the answer for a certificate without that extension.
bool CertAllowsUsage(const Certificate& certificate, const char* oid, bool noRestrictionMatches) {
  if (!certificate) return false;
  int critical = 0;
  ExtKeyUsagePtr usages(static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(certificate->x509, NID_ext_key_usage, &critical, nullptr)));
  // A null result has several causes, and `critical` tells them apart: -1 means the extension is
  // absent, -2 that it occurs more than once, 0 or 1 that it is there but did not decode. Only
  // true absence counts as unrestricted.
  if (!usages) return noRestrictionMatches && critical == -1;
  char text[128];
  for (int i = 0; i < sk_ASN1_OBJECT_num(usages.get()); ++i) {
    // The final 1 forces the numeric form, for example "1.3.6.1.5.5.7.3.1" for server
    // authentication, so the comparison does not depend on the names OpenSSL knows.
    if (OBJ_obj2txt(text, sizeof text, sk_ASN1_OBJECT_value(usages.get(), i), 1) > 0 &&
        std::string_view(text) == oid) {
      return true;
    }
  }
  return false;
}

// SHA-1 over the whole DER certificate, the value that names its file in the store. An empty
// certificate gives twenty zero bytes.
std::array<uint8_t, 20> CertThumbprint(const Certificate& certificate) {
  std::array<uint8_t, 20> digest = {};
  if (!certificate) return digest;
  unsigned int length = 0;
  X509_digest(certificate->x509, EVP_sha1(), digest.data(), &length);
  return digest;
}

std::array<uint8_t, 32> CertFingerprintSha256(const Certificate& certificate) {
  std::array<uint8_t, 32> digest = {};
  if (!certificate) return digest;
  unsigned int length = 0;
  X509_digest(certificate->x509, EVP_sha256(), digest.data(), &length);
  return digest;
}

bool CertHasPrivateKey(const Certificate& certificate) { return certificate && certificate->key; }

std::string CertDescription(const Certificate& certificate) {
  return certificate ? certificate->description : std::string();
}

std::vector<uint8_t> CertIssuerNameDer(const Certificate& certificate) {
  return certificate ? NameDer(X509_get_issuer_name(certificate->x509)) : std::vector<uint8_t>();
}

std::vector<uint8_t> CertSubjectNameDer(const Certificate& certificate) {
  return certificate ? NameDer(X509_get_subject_name(certificate->x509)) : std::vector<uint8_t>();
}

int64_t CertNotBefore(const Certificate& certificate) {
  return certificate ? TimeOf(X509_get0_notBefore(certificate->x509)) : 0;
}

int64_t CertNotAfter(const Certificate& certificate) {
  return certificate ? TimeOf(X509_get0_notAfter(certificate->x509)) : 0;
}

std::string CertSummary(const Certificate& certificate) {
  if (!certificate) return "<no certificate>";
  auto nameText = [](const X509_NAME* name) {
    char buffer[256];
    // Cuts a long name to fit the buffer, terminator included, so a summary shows at most 255
    // characters of each name.
    X509_NAME_oneline(name, buffer, sizeof buffer);
    return std::string(buffer);
  };
  return SummaryText(nameText(X509_get_subject_name(certificate->x509)), nameText(X509_get_issuer_name(certificate->x509)),
                     CertNotBefore(certificate), CertNotAfter(certificate), CertThumbprint(certificate));
}

// Writes the property lines, the certificate and, on request, its key, in the layout CertFromPem
// reads back. The peer chain is not written.
std::string CertToPem(const Certificate& certificate, bool withPrivateKey) {
  if (!certificate) return {};
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return {};
  std::string text = PemPropertyLines(certificate->friendlyName, certificate->description);
  PEM_write_bio_X509(bio.get(), certificate->x509);
  if (withPrivateKey && certificate->key != nullptr) {
    // Without a cipher the key is written unencrypted, which lets CertFromPem load it without a
    // passphrase.
    PEM_write_bio_PrivateKey(bio.get(), certificate->key, nullptr, nullptr, 0, nullptr, nullptr);
  }
  char* data = nullptr;
  // The data still belongs to the BIO and is copied into the text before the BIO is freed.
  long length = BIO_get_mem_data(bio.get(), &data);
  if (length > 0) text.append(data, static_cast<std::size_t>(length));
  return text;
}

// Null when there is no readable certificate. A missing key is no error: the result then simply
// has none.
Certificate CertFromPem(std::string_view pem) {
  // The limit of 1 MiB also keeps the size within int for the casts below.
  if (pem.size() > 1024 * 1024) return nullptr;
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  X509Ptr x509(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!x509) {
    ERR_clear_error();
    return nullptr;
  }
  // A second BIO starts again at the beginning, because the first has been read past the
  // certificate and a key block may stand before it.
  BioPtr keyBio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  KeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  // A key that does not belong to the certificate is not offered with it.
  if (key && X509_check_private_key(x509.get(), key.get()) != 1) {
    ERR_clear_error();
    key.reset();
  }
  auto context = std::make_shared<CertContext>();
  // Ownership moves from the smart pointers into the context, so no extra reference is taken here,
  // unlike in WrapCertificate.
  context->x509 = x509.release();
  context->key = key.release();
  // Properties are the lines before the first PEM block.
  std::size_t begin = pem.find("-----BEGIN");
  // Stopping at the first block keeps the PEM bodies out of the search for properties.
  std::string_view header = pem.substr(0, begin == std::string_view::npos ? 0 : begin);
  while (!header.empty()) {
    std::size_t end = header.find('\n');
    std::string_view line = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // 14 and 13 are the lengths of the two prefixes, blank included. When a property occurs twice,
    // the later line wins.
    if (line.starts_with("FriendlyName: ")) context->friendlyName = std::string(line.substr(14));
    if (line.starts_with("Description: ")) context->description = std::string(line.substr(13));
  }
  return context;
}

// Makes a new RSA key and a version 3 certificate for it, signed by the issuer's key or, without
// an issuer, by its own. Failure gives null and a status in `error`, which may be null.
Certificate CertCreate(const CertificateRequest& request, int32_t* error) {
  auto fail = [error](int32_t status) -> Certificate {
    if (error != nullptr) *error = status;
    ERR_clear_error();
    return nullptr;
  };
  // An issuer without its private key cannot sign, so this is refused before the costly key
  // generation.
  if (request.issuer && request.issuer->key == nullptr) return fail(SEC_E_NO_CREDENTIALS);
  KeyPtr key(EVP_RSA_gen(static_cast<unsigned int>(request.rsaBits)));
  if (!key) return fail(E_FAIL);
  X509Ptr x509(X509_new());
  // The version field counts from zero: 2 means version 3, which extensions require.
  if (!x509 || X509_set_version(x509.get(), 2) != 1) return fail(E_FAIL);

  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return fail(E_FAIL);
  // Clears the top bit of the first byte, so the serial number is positive and its DER form stays
  // within 16 bytes: 0xF3 becomes 0x73.
  serial[0] &= 0x7F;
  BIGNUM* serialNumber = BN_bin2bn(serial, sizeof serial, nullptr);
  bool serialSet = serialNumber != nullptr &&
                   BN_to_ASN1_INTEGER(serialNumber, X509_get_serialNumber(x509.get())) != nullptr;
  BN_free(serialNumber);
  if (!serialSet) return fail(E_FAIL);

  // This is the certificate's own name object, so the entry is added in place and needs no setter
  // afterwards.
  X509_NAME* subject = X509_get_subject_name(x509.get());
  if (!request.commonName.empty() &&
      X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(request.commonName.c_str()), -1, -1,
                                 0) != 1) {
    return fail(E_FAIL);
  }
  X509* issuerCertificate = request.issuer ? request.issuer->x509 : x509.get();
  // Must follow the subject: for a self-signed certificate the issuer name is copied from the
  // subject just built.
  if (X509_set_issuer_name(x509.get(), X509_get_subject_name(issuerCertificate)) != 1) return fail(E_FAIL);

  // Zero in the request means not set: the start is then now and the end five calendar years after
  // the start.
  int64_t notBefore = request.notBefore != 0 ? request.notBefore : static_cast<int64_t>(std::time(nullptr));
  if (!SetTime(X509_getm_notBefore(x509.get()), notBefore)) return fail(E_FAIL);
  bool endSet = request.notAfter != 0 ? SetTime(X509_getm_notAfter(x509.get()), request.notAfter)
                                      : SetTimeYearsLater(X509_getm_notAfter(x509.get()), notBefore, 5);
  if (!endSet || X509_set_pubkey(x509.get(), key.get()) != 1) return fail(E_FAIL);

  // Only an authority gets basic constraints and the right to sign certificates and revocation
  // lists; other certificates carry neither extension.
  if (request.certificateAuthority) {
    if (!AddExtension(x509.get(), issuerCertificate, NID_basic_constraints, "critical,CA:TRUE") ||
        !AddExtension(x509.get(), issuerCertificate, NID_key_usage, "critical,keyCertSign,cRLSign")) {
      return fail(E_FAIL);
    }
  }
  if (!AddExtension(x509.get(), issuerCertificate, NID_subject_key_identifier, "hash")) return fail(E_FAIL);
  std::string alternativeNames;
  for (const std::string& name : request.dnsNames) {
    alternativeNames += (alternativeNames.empty() ? "DNS:" : ",DNS:") + name;
  }
  for (const std::string& address : request.ipAddresses) {
    alternativeNames += (alternativeNames.empty() ? "IP:" : ",IP:") + address;
  }
  if (!alternativeNames.empty() &&
      !AddExtension(x509.get(), issuerCertificate, NID_subject_alt_name, alternativeNames)) {
    return fail(E_FAIL);
  }
  std::string usages;
  for (const std::string& usage : request.usages) usages += (usages.empty() ? "" : ",") + usage;
  if (!usages.empty() && !AddExtension(x509.get(), issuerCertificate, NID_ext_key_usage, usages)) {
    return fail(E_FAIL);
  }

  EVP_PKEY* signingKey = request.issuer ? request.issuer->key : key.get();
  // Signing comes last because the signature covers every field and extension; a change after it
  // would invalidate the certificate.
  if (X509_sign(x509.get(), signingKey, EVP_sha256()) <= 0) return fail(E_FAIL);

  auto context = std::make_shared<CertContext>();
  context->x509 = x509.release();
  context->key = key.release();
  // The properties are not part of the signed certificate. They live in the context and in the PEM
  // text, and are kept to one line so that CertFromPem can read them back.
  context->description = OneLine(request.description);
  context->friendlyName = OneLine(request.friendlyName);
  if (error != nullptr) *error = 0;
  return context;
}

// Returns 0 or a failure status. The store comes from TrustStore, the peer's other certificates
// serve only as links towards a root in it, and the requested usages are checked after the chain.
int32_t CertVerifyChain(const Certificate& certificate, const ChainPolicy& policy) {
  if (!certificate) return CERT_E_CHAINING;
  StorePtr store = TrustStore(policy.extraTrustFile);
  if (!store) return E_FAIL;
  X509StackPtr untrusted(sk_X509_new_null());
  if (!untrusted) return E_FAIL;
  for (const Certificate& link : certificate->chain) {
    // The stack's own reference, given back by FreeX509Stack. When the push fails the stack never
    // took it, so it is dropped here and the link is left out.
    if (link && X509_up_ref(link->x509) == 1 && sk_X509_push(untrusted.get(), link->x509) <= 0) {
      X509_free(link->x509);
    }
  }
  // Declared after the store and the stack, so it is destroyed before them; the context uses both
  // without owning the stack.
  StoreCtxPtr context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), store.get(), certificate->x509, untrusted.get()) != 1) {
    ERR_clear_error();
    return E_FAIL;
  }
  X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
  // Zero leaves the library's default, the current time.
  if (policy.verificationTime != 0) X509_VERIFY_PARAM_set_time(parameters, static_cast<time_t>(policy.verificationTime));
  if (!policy.serverName.empty()) {
    uint32_t address = 0;
    int set = platform::net::ParseAddress(policy.serverName, &address)
                  ? X509_VERIFY_PARAM_set1_ip_asc(parameters, policy.serverName.c_str())
                  : X509_VERIFY_PARAM_set1_host(parameters, policy.serverName.c_str(), policy.serverName.size());
    if (set != 1) {
      ERR_clear_error();
      return CERT_E_CN_NO_MATCH;
    }
  }
  int verified = X509_verify_cert(context.get());
  long result = verified == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context.get());
  ERR_clear_error();
  if (result != X509_V_OK) return MapVerifyError(result);
  // The usage of the end certificate: any one of those asked for, or no restriction.
  if (!policy.usages.empty()) {
    bool allowed = false;
    for (const std::string& usage : policy.usages) {
      allowed = allowed || CertAllowsUsage(certificate, usage.c_str(), true);
    }
    if (!allowed) return CERT_E_WRONG_USAGE;
  }
  return 0;
}

std::vector<Certificate> CertPeerChain(const Certificate& certificate) {
  // Copies shared pointers, not certificates. Certificates made by WrapCertificate, CertFromPem or
  // CertCreate start with an empty chain.
  return certificate ? certificate->chain : std::vector<Certificate>();
}

bool CertStore::Open(const std::string& directory, int32_t* error) {
  std::error_code code;
  // A directory that already exists is not an error, so opening the same store again works.
  fs::create_directories(directory, code);
  if (!code) {
    // Replaces the permissions of an existing directory too, because the files in it hold private
    // keys.
    fs::permissions(directory, fs::perms::owner_all, fs::perm_options::replace, code);
  }
  if (code || !fs::is_directory(directory, code)) {
    if (error != nullptr) *error = code ? code.value() : platform::kErrorAccessDenied;
    open_ = false;
    return false;
  }
  directory_ = directory;
  open_ = true;
  return true;
}

// Reads the directory afresh on each call, so files added since the last one are seen. The result
// runs from oldest to newest.
std::vector<Certificate> CertStore::Enumerate() const {
  std::vector<Certificate> certificates;
  if (!open_) return certificates;
  std::error_code code;
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory_, code)) {
    // Add's temporary files end in ".pem.new", whose extension is ".new", so a half-written
    // certificate is not picked up.
    if (entry.path().extension() != ".pem" || !entry.is_regular_file(code)) continue;
    files.emplace_back(entry.last_write_time(code), entry.path());
  }
  // Pairs compare by time first and by path second, which gives files with equal times a fixed
  // order.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file.second, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that does not parse is skipped and does not spoil the rest of the list.
    if (Certificate certificate = CertFromPem(text.str())) certificates.push_back(std::move(certificate));
  }
  return certificates;
}

// Writes to a temporary file and renames it into place, so a reader finds the whole certificate or
// none. `error` is set on failure only.
bool CertStore::Add(const Certificate& certificate, int32_t* error) {
  if (!open_ || !certificate) {
    if (error != nullptr) *error = platform::kErrorInvalidParameter;
    return false;
  }
  // Named by content: adding the same certificate again replaces its file instead of making a
  // second one.
  fs::path target = fs::path(directory_) / (HexThumbprint(CertThumbprint(certificate)) + ".pem");
  fs::path temporary = target;
  temporary += ".new";
  std::error_code code;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      if (error != nullptr) *error = platform::kErrorAccessDenied;
      return false;
    }
    // The directory admits the owner only; the file is narrowed before the key is written.
    fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, code);
    if (!code) out << CertToPem(certificate, true);
    // Flushing before the check brings out write errors such as a full disk while the rename can
    // still be held back. The block then closes the file before it is renamed.
    out.flush();
    if (!out) code = std::make_error_code(std::errc::io_error);
  }
  if (!code) fs::rename(temporary, target, code);
  if (code) {
    // This call overwrites `code`, so the reported status is a fixed one and not the cause.
    fs::remove(temporary, code);
    if (error != nullptr) *error = platform::kErrorAccessDenied;
    return false;
  }
  return true;
}

Certificate CertStore::FindByThumbprint(const std::array<uint8_t, 20>& thumbprint) const {
  // Loads and parses the whole store for each search, private keys included; null when nothing
  // matches or the store is not open.
  for (const Certificate& certificate : Enumerate()) {
    if (CertThumbprint(certificate) == thumbprint) return certificate;
  }
  return nullptr;
}

}  // namespace sc
