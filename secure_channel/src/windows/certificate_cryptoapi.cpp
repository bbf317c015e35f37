// Certificates on CryptoAPI: names, usages, creation, chain checks and the personal store.
//
// The personal store is a system store of the current user: CertStore::Open takes the
// last part of its argument as the store's name, so the default setting "MY" is the
// user's personal store and a test's private directory names a private store. A store is
// opened for each operation and closed after it; the certificates taken from it keep
// their store alive as long as they live.
//
// Keys live in key containers, one per certificate, named by a fresh UUID, in the
// provider that signs with SHA-256 (the RSA full provider only signs with SHA-1): in the
// current user's key set, or the machine's where the request asks for it (the server's
// certificates made on the spot; Wine cannot reach a machine key through its
// certificate, so there such a certificate has no usable key). Certificates are written
// to PEM without their keys: a key stays in its container.
//
// Usages are read with CertGetEnhancedKeyUsage, certificate by certificate, rather than
// found with CERT_FIND_ENHKEY_USAGE, which Wine answers with nothing.
//
// Trust: the system's roots decide, as everywhere on Windows. The trust file of the
// settings adds certificates the caller trusts beside them: a chain whose root is one of
// them is judged again with the unknown-root check off, so its names, times and usages
// still count.

#include "certificate_text.h"
#include "windows/cert_context.h"

#include <rpc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/text.h"

namespace sc {
namespace {

constexpr DWORD kKeyProvider = PROV_RSA_AES;
constexpr DWORD kIgnoreUnknownAuthority = 0x00000100;  // SECURITY_FLAG_IGNORE_UNKNOWN_CA
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;  // 1970-01-01 in 100 ns since 1601

// Windows has 16-bit wchar_t, so the UTF-16 units are copied one for one and surrogate pairs
// survive unchanged.
std::wstring Wide(std::string_view text) {
  std::u16string utf16 = platform::Utf8ToUtf16(text);
  return std::wstring(utf16.begin(), utf16.end());
}

// Reads up to the first terminator, so callers may pass a buffer longer than its text. Null gives
// an empty string.
std::string Narrow(const wchar_t* text) {
  if (text == nullptr) return {};
  std::u16string utf16(text, text + wcslen(text));
  return platform::Utf16ToUtf8(utf16);
}

// Turns the thread's last error into an HRESULT, and must run before another call overwrites that
// error. A small Win32 code is wrapped (5 becomes 0x80070005), while a code that is already an
// HRESULT, negative as a signed number, passes through as it is. Zero becomes E_FAIL, so a failure
// can't be returned as success.
int32_t LastErrorStatus() {
  DWORD error = GetLastError();
  return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(static_cast<int32_t>(error));
}

// Joins the two halves into 100 ns ticks, shifts the origin from 1601 to 1970 and drops the
// fraction of a second. It undoes FileTimeOf: second 1 is tick 116444736010000000 there and comes
// back as 1 here.
int64_t UnixSeconds(const FILETIME& time) {
  int64_t ticks = (static_cast<int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return (ticks - kFileTimeUnixEpoch) / 10000000;
}

FILETIME FileTimeOf(int64_t seconds) {
  uint64_t ticks = static_cast<uint64_t>(seconds * 10000000 + kFileTimeUnixEpoch);
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// The result is in UTC. A moment that the system can't convert leaves the zeroed structure.
SYSTEMTIME SystemTimeOf(int64_t seconds) {
  FILETIME file = FileTimeOf(seconds);
  SYSTEMTIME system{};
  FileTimeToSystemTime(&file, &system);
  return system;
}

// The same moment a number of calendar years later; 29 February becomes 28 February in a
// year without it.
SYSTEMTIME YearsLater(SYSTEMTIME time, int years) {
  // Only the year moves; the other fields stay, so the day has to be checked against the new year.
  // 29 February 2024 plus 5 gives 2029, which is no leap year, so the day becomes 28; plus 4 gives
  // 2028 and the 29th stays.
  time.wYear = static_cast<WORD>(time.wYear + years);
  bool leap = (time.wYear % 4 == 0 && time.wYear % 100 != 0) || time.wYear % 400 == 0;
  if (time.wMonth == 2 && time.wDay == 29 && !leap) time.wDay = 28;
  return time;
}

// Encodes in two calls: the first asks for the size, the second fills the buffer. The second may
// report fewer bytes than the first, so the vector is cut to the final length. An empty result
// means failure, and Extensions::Build and CertCreate test for exactly that.
std::vector<BYTE> Encode(LPCSTR type, const void* value) {
  DWORD length = 0;
  if (!CryptEncodeObject(X509_ASN_ENCODING, type, value, nullptr, &length)) return {};
  std::vector<BYTE> bytes(length);
  if (!CryptEncodeObject(X509_ASN_ENCODING, type, value, bytes.data(), &length)) return {};
  bytes.resize(length);
  return bytes;
}

// Same two calls as Encode. A null context, a property that isn't set and a failed read all give
// an empty vector, so callers can't tell them apart.
std::vector<BYTE> Property(PCCERT_CONTEXT context, DWORD id) {
  DWORD length = 0;
  if (context == nullptr || !CertGetCertificateContextProperty(context, id, nullptr, &length)) return {};
  std::vector<BYTE> bytes(length);
  if (!CertGetCertificateContextProperty(context, id, bytes.data(), &length)) return {};
  bytes.resize(length);
  return bytes;
}

std::string TextProperty(PCCERT_CONTEXT context, DWORD id) {
  std::vector<BYTE> bytes = Property(context, id);
  // Fewer bytes than one wide character can't hold text.
  if (bytes.size() < sizeof(wchar_t)) return {};
  std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  // The stored bytes may include a terminator or lack one. The search is bounded by the size, and
  // the text is cut at the first terminator found.
  text.resize(wcsnlen(text.c_str(), text.size()));
  return Narrow(text.c_str());
}

bool SetTextProperty(PCCERT_CONTEXT context, DWORD id, const std::string& value) {
  // An empty value counts as done and writes nothing, so a request without a description or
  // friendly name doesn't fail in CertCreate, and a property already present is left alone.
  if (value.empty()) return true;
  std::wstring text = Wide(value);
  // The size is in bytes and includes the terminator that the string keeps behind its last
  // character: "ab" gives (2 + 1) * 2 = 6.
  CRYPT_DATA_BLOB blob{static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)),
                       reinterpret_cast<BYTE*>(text.data())};
  return CertSetCertificateContextProperty(context, id, 0, &blob) != FALSE;
}

std::string NameText(const CERT_NAME_BLOB& name) {
  CERT_NAME_BLOB copy = name;
  wchar_t text[512];
  // The returned count includes the terminator, so 1 means an empty name. A name too long for the
  // buffer comes back shortened.
  if (CertNameToStrW(X509_ASN_ENCODING, &copy, CERT_X500_NAME_STR, text, 512) <= 1) return {};
  return Narrow(text);
}

// The certificates of PEM text, in order.
std::vector<PCCERT_CONTEXT> ReadPemCertificates(std::string_view pem) {
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  // The caller owns one reference on each returned context and must free it or hand it on:
  // CertFromPem keeps the first and frees the rest, ChainMaterial frees its list when destroyed.
  std::vector<PCCERT_CONTEXT> certificates;
  std::size_t position = 0;
  while ((position = pem.find(kBegin, position)) != std::string_view::npos) {
    std::size_t end = pem.find(kEnd, position);
    // A block without an end line stops the reading; the certificates found before it are still
    // returned.
    if (end == std::string_view::npos) break;
    std::string block(pem.substr(position, end + kEnd.size() - position));
    // Moved past the block before decoding, so that the `continue` of an undecodable block goes on
    // with the next one instead of finding the same block again.
    position = end + kEnd.size();
    DWORD length = 0;
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &length, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(length);
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                              der.data(), &length, nullptr, nullptr)) {
      continue;
    }
    PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), length);
    if (context != nullptr) certificates.push_back(context);
  }
  return certificates;
}

// A key container of the current user with a new RSA signature key. The container's name
// is a fresh UUID.
struct NewKey {
  // Releases the provider handle only. The container and its key pair stay, since the certificate
  // refers to them by name.
  ~NewKey() {
    if (provider != 0) CryptReleaseContext(provider, 0);
  }
  bool Make(int bits, bool machine) {
    UUID uuid;
    RPC_WSTR text = nullptr;
    if (UuidCreate(&uuid) != RPC_S_OK || UuidToStringW(&uuid, &text) != RPC_S_OK) return false;
    // The name is copied before RpcStringFreeW releases the system's string.
    container = reinterpret_cast<wchar_t*>(text);
    RpcStringFreeW(&text);
    // Kept in a member because Info() writes the same flag into the certificate's key property.
    // With a different one, the later search for the key would look in the wrong key set.
    keySetFlags = machine ? CRYPT_MACHINE_KEYSET : 0;
    // A fresh name opens no container; the second call makes it.
    if (!CryptAcquireContextW(&provider, container.c_str(), nullptr, kKeyProvider, keySetFlags) &&
        !CryptAcquireContextW(&provider, container.c_str(), nullptr, kKeyProvider, keySetFlags | CRYPT_NEWKEYSET)) {
      return false;
    }
    HCRYPTKEY key = 0;
    // The upper 16 bits of the flags carry the key length: 2048 bits is 2048 << 16 = 0x08000000.
    if (!CryptGenKey(provider, AT_SIGNATURE, static_cast<DWORD>(bits) << 16, &key)) return false;
    // Gives back the handle; the key pair itself remains in the container.
    CryptDestroyKey(key);
    return true;
  }
  // The result points into `container`, so it is valid only while this object lives and the name
  // is unchanged. Both users pass it to a system call while the key is still in scope.
  CRYPT_KEY_PROV_INFO Info() {
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = container.data();
    info.dwProvType = kKeyProvider;
    info.dwFlags = keySetFlags;
    info.dwKeySpec = AT_SIGNATURE;
    return info;
  }
  HCRYPTPROV provider = 0;
  DWORD keySetFlags = 0;
  std::wstring container;
};

// The encoded extensions of a request, kept alive with their identifiers.
struct Extensions {
  // Encodes the extensions that the request asks for, then links them into `info`. It returns
  // false for a malformed address or an extension that could not be encoded. It is meant to run
  // once per object: `info` points into `list` and `values`, so a later Add could leave it with
  // stale pointers.
  bool Build(const CertificateRequest& request) {
    if (request.certificateAuthority) {
      CERT_BASIC_CONSTRAINTS2_INFO constraints{TRUE, FALSE, 0};
      Add(szOID_BASIC_CONSTRAINTS2, true, Encode(X509_BASIC_CONSTRAINTS2, &constraints));
      BYTE usage = CERT_KEY_CERT_SIGN_KEY_USAGE | CERT_CRL_SIGN_KEY_USAGE;
      // One byte with no unused bits. The two usages are 0x04 and 0x02, so the byte is 0x06.
      CRYPT_BIT_BLOB bits{1, &usage, 0};
      Add(szOID_KEY_USAGE, true, Encode(X509_KEY_USAGE, &bits));
    }
    // The names and addresses are collected completely before an entry takes a pointer to them.
    // Taking pointers while these vectors still grow would leave them dangling, because short
    // strings and arrays move with their vector.
    std::vector<std::wstring> dnsNames;
    for (const std::string& name : request.dnsNames) dnsNames.push_back(Wide(name));
    std::vector<std::array<BYTE, 4>> addresses;
    for (const std::string& text : request.ipAddresses) {
      unsigned parts[4];
      char tail = 0;
      if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4 ||
          parts[0] > 255 || parts[1] > 255 || parts[2] > 255 || parts[3] > 255) {
        return false;
      }
      addresses.push_back({static_cast<BYTE>(parts[0]), static_cast<BYTE>(parts[1]), static_cast<BYTE>(parts[2]),
                           static_cast<BYTE>(parts[3])});
    }
    std::vector<CERT_ALT_NAME_ENTRY> entries;
    for (std::wstring& name : dnsNames) {
      CERT_ALT_NAME_ENTRY entry{};
      entry.dwAltNameChoice = CERT_ALT_NAME_DNS_NAME;
      entry.pwszDNSName = name.data();
      entries.push_back(entry);
    }
    for (auto& address : addresses) {
      CERT_ALT_NAME_ENTRY entry{};
      entry.dwAltNameChoice = CERT_ALT_NAME_IP_ADDRESS;
      entry.IPAddress = CRYPT_DATA_BLOB{4, address.data()};
      entries.push_back(entry);
    }
    // Without names or addresses the extension is left out rather than written empty.
    if (!entries.empty()) {
      CERT_ALT_NAME_INFO names{static_cast<DWORD>(entries.size()), entries.data()};
      Add(szOID_SUBJECT_ALT_NAME2, false, Encode(X509_ALTERNATE_NAME, &names));
    }
    if (!request.usages.empty()) {
      std::vector<LPSTR> identifiers;
      for (const std::string& usage : request.usages) identifiers.push_back(const_cast<LPSTR>(usage.c_str()));
      CERT_ENHKEY_USAGE usage{static_cast<DWORD>(identifiers.size()), identifiers.data()};
      Add(szOID_ENHANCED_KEY_USAGE, false, Encode(X509_ENHANCED_KEY_USAGE, &usage));
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Encode reports failure as an empty vector, so one failed extension fails the whole request
      // instead of being dropped silently.
      if (values[i].empty()) return false;
      // The pointers are set in this last pass, when neither vector grows any more. list[i] and
      // values[i] belong together because Add appends to both.
      list[i].Value = CRYPT_OBJID_BLOB{static_cast<DWORD>(values[i].size()), values[i].data()};
    }
    info = CERT_EXTENSIONS{static_cast<DWORD>(list.size()), list.data()};
    return true;
  }
  // `oid` is stored as a pointer, not copied, so it must outlive this object; the callers pass
  // string constants.
  void Add(LPCSTR oid, bool critical, std::vector<BYTE> value) {
    list.push_back(CERT_EXTENSION{const_cast<LPSTR>(oid), critical ? TRUE : FALSE, {}});
    values.push_back(std::move(value));
  }

  // Parallel to `values`: the entry at an index describes the bytes at the same index there.
  std::vector<CERT_EXTENSION> list;
  std::vector<std::vector<BYTE>> values;
  CERT_EXTENSIONS info{};
};

std::vector<BYTE> SubjectName(const std::string& commonName) {
  if (commonName.empty()) {
    // A name with no parts still encodes to a few bytes, so a request without a common name is not
    // mistaken for a failure, which is an empty vector.
    CERT_NAME_INFO empty{0, nullptr};
    return Encode(X509_NAME, &empty);
  }
  // Quoted, so that commas and other separators are part of the name.
  std::wstring value = Wide(commonName);
  std::wstring text = L"CN=\"";
  for (wchar_t c : value) {
    // A quote inside the quoted value is written twice: a"b becomes CN="a""b".
    if (c == L'"') text += L'"';
    text += c;
  }
  text += L'"';
  DWORD length = 0;
  if (!CertStrToNameW(X509_ASN_ENCODING, text.c_str(), CERT_X500_NAME_STR, nullptr, nullptr, &length, nullptr)) {
    return {};
  }
  std::vector<BYTE> bytes(length);
  if (!CertStrToNameW(X509_ASN_ENCODING, text.c_str(), CERT_X500_NAME_STR, nullptr, bytes.data(), &length, nullptr)) {
    return {};
  }
  bytes.resize(length);
  return bytes;
}

// A certificate signed by `issuer`'s key.
PCCERT_CONTEXT SignByIssuer(const CertificateRequest& request, NewKey& key, std::vector<BYTE>& subject,
                            Extensions& extensions, const FILETIME& notBefore, const FILETIME& notAfter,
                            CRYPT_ALGORITHM_IDENTIFIER& algorithm) {
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE issuerKey = 0;
  DWORD keySpec = 0;
  BOOL release = FALSE;
  // The flags don't ask for a CNG key, so the handle is a CryptoAPI provider and
  // CryptReleaseContext is the matching call at the end. `release` says whether it is ours to give
  // back.
  if (!CryptAcquireCertificatePrivateKey(NativeContext(request.issuer), 0, nullptr, &issuerKey, &keySpec, &release)) {
    return nullptr;
  }
  PCCERT_CONTEXT result = nullptr;
  DWORD publicKeyLength = 0;
  // The result isn't checked here: if the call fails, the length stays 0 and the condition below
  // skips the signing.
  CryptExportPublicKeyInfo(key.provider, AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &publicKeyLength);
  std::vector<BYTE> publicKey(publicKeyLength);
  // The structure and the data it points to share this one buffer, so `publicKey` must live until
  // the certificate has been encoded.
  auto* publicKeyInfo = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(publicKey.data());
  BYTE serial[16];
  if (publicKeyLength > 0 &&
      CryptExportPublicKeyInfo(key.provider, AT_SIGNATURE, X509_ASN_ENCODING, publicKeyInfo, &publicKeyLength) &&
      CryptGenRandom(key.provider, sizeof serial, serial)) {
    serial[sizeof serial - 1] &= 0x7F;  // little-endian: the last byte is the sign's
    // With the sign bit cleared and the lowest bit set, the top byte lies between 0x01 and 0x7F,
    // so the serial is positive and keeps its full 16 bytes. A random 0x80 becomes 0x00 and then
    // 0x01.
    serial[sizeof serial - 1] |= 0x01;
    CERT_INFO info{};
    info.dwVersion = CERT_V3;
    info.SerialNumber = CRYPT_INTEGER_BLOB{sizeof serial, serial};
    info.SignatureAlgorithm = algorithm;
    // Borrowed from the issuer's context, which the request keeps alive. Using the issuer's
    // encoded subject as it stands makes the two names match byte for byte, as chain building
    // expects.
    info.Issuer = NativeContext(request.issuer)->pCertInfo->Subject;
    info.NotBefore = notBefore;
    info.NotAfter = notAfter;
    info.Subject = CERT_NAME_BLOB{static_cast<DWORD>(subject.size()), subject.data()};
    info.SubjectPublicKeyInfo = *publicKeyInfo;
    info.cExtension = extensions.info.cExtension;
    info.rgExtension = extensions.info.rgExtension;
    DWORD length = 0;
    if (CryptSignAndEncodeCertificate(issuerKey, keySpec, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED, &info,
                                      &algorithm, nullptr, nullptr, &length)) {
      std::vector<BYTE> encoded(length);
      if (CryptSignAndEncodeCertificate(issuerKey, keySpec, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED, &info,
                                        &algorithm, nullptr, encoded.data(), &length)) {
        result = CertCreateCertificateContext(X509_ASN_ENCODING, encoded.data(), length);
      }
    }
    if (result != nullptr) {
      // A context made from encoded bytes knows nothing of a key. This property names the
      // container, and CertHasPrivateKey and later signing find the key through it. If it can't be
      // set, the certificate is discarded.
      CRYPT_KEY_PROV_INFO provider = key.Info();
      if (!CertSetCertificateContextProperty(result, CERT_KEY_PROV_INFO_PROP_ID, 0, &provider)) {
        CertFreeCertificateContext(result);
        result = nullptr;
      }
    }
  }
  if (release) CryptReleaseContext(issuerKey, 0);
  return result;
}

// Opens the current user's system store that `name` names (its last path part).
HCERTSTORE OpenSystemStore(const std::string& name) {
  // Either kind of slash separates the parts: "C:\tests\abc" opens the store "abc", and "MY" is
  // used whole. A trailing slash leaves an empty name, which gives null. The flags don't require
  // an existing store, so a new name creates one.
  std::size_t cut = name.find_last_of("/\\");
  std::wstring storeName = Wide(cut == std::string::npos ? name : name.substr(cut + 1));
  if (storeName.empty()) return nullptr;
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, storeName.c_str());
}

// The additional certificates a chain may be built from and the trusted ones among them.
struct ChainMaterial {
  // Owns the trusted references and the store handle. The store keeps references of its own on
  // what was added to it, so the list can be freed before the store is closed.
  ~ChainMaterial() {
    for (PCCERT_CONTEXT context : trusted) CertFreeCertificateContext(context);
    if (store != nullptr) CertCloseStore(store, 0);
  }
  bool Trusts(PCCERT_CONTEXT root) const {
    for (PCCERT_CONTEXT context : trusted) {
      if (CertCompareCertificate(X509_ASN_ENCODING, context->pCertInfo, root->pCertInfo)) return true;
    }
    return false;
  }
  HCERTSTORE store = nullptr;
  std::vector<PCCERT_CONTEXT> trusted;
};

// Asks the system's SSL policy about a chain that is already built; 0 means it passed.
// CertVerifyChain calls it a second time with other `checks` on the same chain, without building
// it again.
int32_t SslPolicy(PCCERT_CHAIN_CONTEXT chain, const ChainPolicy& policy, const std::wstring& serverName,
                  DWORD checks) {
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = policy.authType == AuthType::kServer ? AUTHTYPE_SERVER : AUTHTYPE_CLIENT;
  ssl.fdwChecks = checks;
  // A null name turns the host name check off; an empty string would be compared as a name.
  ssl.pwszServerName = serverName.empty() ? nullptr : const_cast<wchar_t*>(serverName.c_str());
  CERT_CHAIN_POLICY_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  parameters.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // A false return means that the check itself could not run. The verdict on the chain is in
  // status.dwError, which may hold an error even when the call succeeds.
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &parameters, &status)) {
    return LastErrorStatus();
  }
  return static_cast<int32_t>(status.dwError);
}

}  // namespace

// The result owns a second reference, which ~CertContext frees. CertFromPem and CertCreate already
// own theirs and put it straight into a CertContext; going through here would leave one reference
// too many.
Certificate WrapCertificate(PCCERT_CONTEXT context) {
  if (context == nullptr) return nullptr;
  auto wrapped = std::make_shared<CertContext>();
  wrapped->context = CertDuplicateCertificateContext(context);
  return wrapped;
}

std::string CertGetNameString(const Certificate& certificate, CertNameType type) {
  PCCERT_CONTEXT context = NativeContext(certificate);
  if (context == nullptr) return {};
  DWORD nameType = CERT_NAME_SIMPLE_DISPLAY_TYPE;
  void* parameter = nullptr;
  if (type == CertNameType::kFriendlyDisplay) nameType = CERT_NAME_FRIENDLY_DISPLAY_TYPE;
  if (type == CertNameType::kCommonName) {
    nameType = CERT_NAME_ATTR_TYPE;
    parameter = const_cast<char*>(szOID_COMMON_NAME);
  }
  DWORD length = CertGetNameStringW(context, nameType, 0, parameter, nullptr, 0);
  // The length counts the terminator, so 1 means that there is no such name.
  if (length <= 1) return {};
  std::wstring text(length, L'\0');
  CertGetNameStringW(context, nameType, 0, parameter, text.data(), length);
  return Narrow(text.c_str());
}

// Compares the two names only. It does not check that the certificate was signed with its own key.
bool CertSubjectIsIssuer(const Certificate& certificate) {
  PCCERT_CONTEXT context = NativeContext(certificate);
  if (context == nullptr) return false;
  return CertCompareCertificateName(X509_ASN_ENCODING, &context->pCertInfo->Subject, &context->pCertInfo->Issuer) !=
         FALSE;
}

bool CertHasDecodableExtension(const Certificate& certificate, const char* oid) {
  PCCERT_CONTEXT context = NativeContext(certificate);
  if (context == nullptr || oid == nullptr) return false;
  PCERT_EXTENSION extension =
      CertFindExtension(oid, context->pCertInfo->cExtension, context->pCertInfo->rgExtension);
  if (extension == nullptr) return false;
  DWORD length = 0;
  // Asks only for the decoded size. Malformed bytes fail here, and so does an identifier for which
  // the system has no decoder.
  return CryptDecodeObject(X509_ASN_ENCODING, oid, extension->Value.pbData, extension->Value.cbData, 0, nullptr,
                           &length) != FALSE;
}

// The usages of the certificate's extension and of its usage property together; with
// neither, the system says "not found" and the certificate has no restriction.
bool CertAllowsUsage(const Certificate& certificate, const char* oid, bool noRestrictionMatches) {
  PCCERT_CONTEXT context = NativeContext(certificate);
  if (context == nullptr || oid == nullptr) return false;
  DWORD length = 0;
  if (!CertGetEnhancedKeyUsage(context, 0, nullptr, &length)) return false;
  // Holds the structure, its pointer array and the identifier strings together, so `usage` is
  // valid as long as this buffer is.
  std::vector<BYTE> bytes(length);
  auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(bytes.data());
  // Clears what earlier calls left, because the test below reads the last error after a successful
  // call.
  SetLastError(0);
  if (!CertGetEnhancedKeyUsage(context, 0, usage, &length)) return false;
  if (usage->cUsageIdentifier == 0) {
    // An empty list has two meanings, told apart by the last error: CRYPT_E_NOT_FOUND means no
    // restriction, where the caller's flag decides, and anything else means that no usage is
    // allowed.
    return noRestrictionMatches && GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
  }
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
    if (std::strcmp(usage->rgpszUsageIdentifier[i], oid) == 0) return true;
  }
  return false;
}

// Without a certificate the result is 20 zero bytes.
std::array<uint8_t, 20> CertThumbprint(const Certificate& certificate) {
  std::array<uint8_t, 20> digest = {};
  PCCERT_CONTEXT context = NativeContext(certificate);
  DWORD length = digest.size();
  if (context != nullptr) CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, digest.data(), &length);
  return digest;
}

// Hashes the encoded certificate, so properties such as the friendly name have no influence. A
// missing certificate or a failed hash gives zeros.
std::array<uint8_t, 32> CertFingerprintSha256(const Certificate& certificate) {
  std::array<uint8_t, 32> digest = {};
  PCCERT_CONTEXT context = NativeContext(certificate);
  DWORD length = digest.size();
  if (context != nullptr &&
      !CryptHashCertificate2(L"SHA256", 0, nullptr, context->pbCertEncoded, context->cbCertEncoded, digest.data(),
                             &length)) {
    digest = {};
  }
  return digest;
}

bool CertHasPrivateKey(const Certificate& certificate) {
  DWORD length = 0;
  PCCERT_CONTEXT context = NativeContext(certificate);
  // The key property only names a container, so its presence is not enough. It is a first test,
  // and the container is then really opened below.
  if (context == nullptr ||
      !CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &length)) {
    return false;
  }
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
  DWORD keySpec = 0;
  BOOL release = FALSE;
  // Silent: a key that could be opened only by showing a prompt counts as absent, so the question
  // never blocks on a window.
  if (!CryptAcquireCertificatePrivateKey(context, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &key, &keySpec, &release)) {
    return false;
  }
  if (release) CryptReleaseContext(key, 0);
  return true;
}

std::string CertDescription(const Certificate& certificate) {
  return TextProperty(NativeContext(certificate), CERT_DESCRIPTION_PROP_ID);
}

// The name exactly as encoded in the certificate, copied so that it outlives the context.
std::vector<uint8_t> CertIssuerNameDer(const Certificate& certificate) {
  PCCERT_CONTEXT context = NativeContext(certificate);
  if (context == nullptr) return {};
  const CERT_NAME_BLOB& name = context->pCertInfo->Issuer;
  return std::vector<uint8_t>(name.pbData, name.pbData + name.cbData);
}

std::vector<uint8_t> CertSubjectNameDer(const Certificate& certificate) {
  PCCERT_CONTEXT context = NativeContext(certificate);
  if (context == nullptr) return {};
  const CERT_NAME_BLOB& name = context->pCertInfo->Subject;
  return std::vector<uint8_t>(name.pbData, name.pbData + name.cbData);
}

// A missing certificate gives 0, which can't be told apart from a certificate dated 1970-01-01.
int64_t CertNotBefore(const Certificate& certificate) {
  PCCERT_CONTEXT context = NativeContext(certificate);
  return context != nullptr ? UnixSeconds(context->pCertInfo->NotBefore) : 0;
}

int64_t CertNotAfter(const Certificate& certificate) {
  PCCERT_CONTEXT context = NativeContext(certificate);
  return context != nullptr ? UnixSeconds(context->pCertInfo->NotAfter) : 0;
}

std::string CertSummary(const Certificate& certificate) {
  PCCERT_CONTEXT context = NativeContext(certificate);
  if (context == nullptr) return "<no certificate>";
  return SummaryText(NameText(context->pCertInfo->Subject), NameText(context->pCertInfo->Issuer),
                     CertNotBefore(certificate), CertNotAfter(certificate), CertThumbprint(certificate));
}

std::string CertToPem(const Certificate& certificate, bool) {
  PCCERT_CONTEXT context = NativeContext(certificate);
  if (context == nullptr) return {};
  // The property lines go before the BEGIN line, the place where CertFromPem looks for them.
  std::string text = PemPropertyLines(TextProperty(context, CERT_FRIENDLY_NAME_PROP_ID),
                                      TextProperty(context, CERT_DESCRIPTION_PROP_ID));
  DWORD length = 0;
  DWORD flags = CRYPT_STRING_BASE64HEADER | CRYPT_STRING_NOCR;
  if (!CryptBinaryToStringA(context->pbCertEncoded, context->cbCertEncoded, flags, nullptr, &length)) return {};
  std::string pem(length, '\0');
  if (!CryptBinaryToStringA(context->pbCertEncoded, context->cbCertEncoded, flags, pem.data(), &length)) return {};
  // The size asked for includes the terminator; cutting at it keeps a zero byte out of the text.
  pem.resize(strnlen(pem.c_str(), pem.size()));
  return text + pem;
}

Certificate CertFromPem(std::string_view pem) {
  if (pem.size() > 1024 * 1024) return nullptr;
  std::vector<PCCERT_CONTEXT> certificates = ReadPemCertificates(pem);
  if (certificates.empty()) return nullptr;
  auto wrapped = std::make_shared<CertContext>();
  // Takes over the reference from the list, so it isn't duplicated. Further certificates in the
  // text are freed and do not become the chain.
  wrapped->context = certificates.front();
  for (std::size_t i = 1; i < certificates.size(); ++i) CertFreeCertificateContext(certificates[i]);
  // Properties are the lines before the first PEM block.
  std::size_t begin = pem.find("-----BEGIN");
  // Ends at the first PEM block of whatever kind, even if that isn't a certificate. Text after it
  // is not searched for properties.
  std::string_view header = pem.substr(0, begin == std::string_view::npos ? 0 : begin);
  while (!header.empty()) {
    std::size_t end = header.find('\n');
    std::string_view line = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    // Accepts files with Windows line ends, whose carriage return would otherwise become part of
    // the value.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("FriendlyName: ")) {
      // 14 is the length of "FriendlyName: ", as 13 is that of "Description: " below. A line that
      // appears twice sets the property twice, so the last one wins.
      SetTextProperty(wrapped->context, CERT_FRIENDLY_NAME_PROP_ID, std::string(line.substr(14)));
    }
    if (line.starts_with("Description: ")) {
      SetTextProperty(wrapped->context, CERT_DESCRIPTION_PROP_ID, std::string(line.substr(13)));
    }
  }
  return wrapped;
}

Certificate CertCreate(const CertificateRequest& request, int32_t* error) {
  auto fail = [error](int32_t status) -> Certificate {
    if (error != nullptr) *error = status;
    return nullptr;
  };
  // Tested before NewKey::Make, so a request whose issuer can't sign fails without leaving a new
  // key container behind.
  if (request.issuer && !CertHasPrivateKey(request.issuer)) return fail(SEC_E_NO_CREDENTIALS);
  NewKey key;
  if (!key.Make(request.rsaBits, request.machineKeySet)) return fail(LastErrorStatus());
  std::vector<BYTE> subject = SubjectName(request.commonName);
  Extensions extensions;
  if (subject.empty() || !extensions.Build(request)) return fail(E_FAIL);

  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // Zero stands for "not given": the start is then now, and the end five calendar years after the
  // start, not after today.
  int64_t notBeforeSeconds = request.notBefore != 0 ? request.notBefore : UnixSeconds(now);
  SYSTEMTIME start = SystemTimeOf(notBeforeSeconds);
  SYSTEMTIME end = request.notAfter != 0 ? SystemTimeOf(request.notAfter) : YearsLater(start, 5);
  CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<LPSTR>(szOID_RSA_SHA256RSA), {0, nullptr}};

  PCCERT_CONTEXT created = nullptr;
  if (!request.issuer) {
    CERT_NAME_BLOB name{static_cast<DWORD>(subject.size()), subject.data()};
    CRYPT_KEY_PROV_INFO provider = key.Info();
    // This call takes system times and a key description and sets the key property itself, while
    // SignByIssuer needs file times and sets that property on its own. Without extensions it gets
    // null instead of an empty list.
    created = CertCreateSelfSignCertificate(key.provider, &name, 0, &provider, &algorithm, &start, &end,
                                            extensions.info.cExtension > 0 ? &extensions.info : nullptr);
  } else {
    FILETIME notBefore{};
    FILETIME notAfter{};
    SystemTimeToFileTime(&start, &notBefore);
    SystemTimeToFileTime(&end, &notAfter);
    created = SignByIssuer(request, key, subject, extensions, notBefore, notAfter, algorithm);
  }
  if (created == nullptr) return fail(LastErrorStatus());
  // CertFromPem ends a property at the line break, so a text with several lines would not survive
  // the way through PEM.
  bool named = SetTextProperty(created, CERT_DESCRIPTION_PROP_ID, OneLine(request.description)) &&
               SetTextProperty(created, CERT_FRIENDLY_NAME_PROP_ID, OneLine(request.friendlyName));
  if (!named) {
    CertFreeCertificateContext(created);
    return fail(LastErrorStatus());
  }
  auto wrapped = std::make_shared<CertContext>();
  wrapped->context = created;
  if (error != nullptr) *error = 0;
  return wrapped;
}

int32_t CertVerifyChain(const Certificate& certificate, const ChainPolicy& policy) {
  PCCERT_CONTEXT context = NativeContext(certificate);
  if (context == nullptr) return CERT_E_CHAINING;
  ChainMaterial material;
  material.store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (material.store == nullptr) return LastErrorStatus();
  // What the peer sent only helps to find a path; being in this store gives a certificate no
  // trust.
  for (const Certificate& link : certificate->chain) {
    if (NativeContext(link) != nullptr) {
      CertAddCertificateContextToStore(material.store, NativeContext(link), CERT_STORE_ADD_USE_EXISTING, nullptr);
    }
  }
  if (!policy.extraTrustFile.empty()) {
    std::ifstream in(policy.extraTrustFile, std::ios::binary);
    std::ostringstream text;
    // A trust file that can't be read gives empty text, so it adds no trusted certificates and the
    // system's roots decide alone.
    text << in.rdbuf();
    material.trusted = ReadPemCertificates(text.str());
    for (PCCERT_CONTEXT trusted : material.trusted) {
      // Also added as building material, so a root that the peer didn't send can still end the
      // chain. `trusted` remembers which ones may stand in for a system root.
      CertAddCertificateContextToStore(material.store, trusted, CERT_STORE_ADD_USE_EXISTING, nullptr);
    }
  }

  std::vector<LPSTR> usages;
  for (const std::string& usage : policy.usages) usages.push_back(const_cast<LPSTR>(usage.c_str()));
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  // One of the requested usages is enough. With no usages the count is 0 and the chain is not
  // restricted by usage.
  parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  parameters.RequestedUsage.Usage.cUsageIdentifier = static_cast<DWORD>(usages.size());
  parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages.empty() ? nullptr : usages.data();
  FILETIME when = FileTimeOf(policy.verificationTime);
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // A null time means now, which is what a verification time of 0 asks for. Success says only that
  // a chain was built; its defects are recorded in it and judged below.
  if (!CertGetCertificateChain(nullptr, context, policy.verificationTime != 0 ? &when : nullptr, material.store,
                               &parameters, 0, nullptr, &chain)) {
    return LastErrorStatus();
  }
  std::wstring serverName = Wide(policy.serverName);
  int32_t result = SslPolicy(chain, policy, serverName, 0);
  const CERT_SIMPLE_CHAIN* simple = chain->cChain > 0 ? chain->rgpChain[0] : nullptr;
  // The elements run from the certificate up, so with three of them index 2 is the top. In an
  // incomplete chain that is just the last certificate found, not a real root.
  PCCERT_CONTEXT root =
      simple != nullptr && simple->cElement > 0 ? simple->rgpElement[simple->cElement - 1]->pCertContext : nullptr;
  // Judged again only if the unknown root was the complaint. The server name is passed once more,
  // so a wrong name still fails under a root from the trust file.
  if (result == CERT_E_UNTRUSTEDROOT && root != nullptr && material.Trusts(root)) {
    result = SslPolicy(chain, policy, serverName, kIgnoreUnknownAuthority);
  }
  // What the chain engine found counts even where a policy lets it pass: a chain that
  // ends below any root (Wine's policy accepts those) and one not valid for the usage.
  DWORD status = chain->TrustStatus.dwErrorStatus;
  // Runs after the second judgement too, so a trust file entry that is merely an intermediate
  // doesn't make an incomplete chain pass. An error found earlier is kept.
  if (result == 0 && (status & CERT_TRUST_IS_PARTIAL_CHAIN) != 0) result = CERT_E_UNTRUSTEDROOT;
  if (result == 0 && (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) != 0) result = CERT_E_WRONG_USAGE;
  // `root` and `simple` point into the chain, so it is freed only after their last use.
  CertFreeCertificateChain(chain);
  return result;
}

std::vector<Certificate> CertPeerChain(const Certificate& certificate) {
  return certificate ? certificate->chain : std::vector<Certificate>();
}

// Opens the store once to see that it can be opened, then keeps just the name; the other methods
// open it again by that name. After a failed call the object counts as closed, even if an earlier
// Open had succeeded.
bool CertStore::Open(const std::string& directory, int32_t* error) {
  HCERTSTORE store = OpenSystemStore(directory);
  if (store == nullptr) {
    if (error != nullptr) *error = static_cast<int32_t>(GetLastError());
    open_ = false;
    return false;
  }
  CertCloseStore(store, 0);
  directory_ = directory;
  open_ = true;
  return true;
}

std::vector<Certificate> CertStore::Enumerate() const {
  std::vector<Certificate> certificates;
  if (!open_) return certificates;
  HCERTSTORE store = OpenSystemStore(directory_);
  if (store == nullptr) return certificates;
  PCCERT_CONTEXT context = nullptr;
  // Each call frees the context passed in, so the loop must not free it. WrapCertificate takes a
  // reference of its own, which keeps the collected certificates valid after that. The loop has to
  // run to its end, or the last context would stay referenced.
  while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
    certificates.push_back(WrapCertificate(context));
  }
  CertCloseStore(store, 0);
  return certificates;
}

bool CertStore::Add(const Certificate& certificate, int32_t* error) {
  HCERTSTORE store = open_ && certificate ? OpenSystemStore(directory_) : nullptr;
  if (store == nullptr) {
    // The system's error is meaningful only if opening was tried; a closed store or a missing
    // certificate is reported as an invalid parameter.
    if (error != nullptr) *error = static_cast<int32_t>(open_ && certificate ? GetLastError() : ERROR_INVALID_PARAMETER);
    return false;
  }
  // A copy already in the store is replaced together with its properties, so adding a certificate
  // twice leaves one entry, with the key link and names of the latest.
  bool added = CertAddCertificateContextToStore(store, NativeContext(certificate), CERT_STORE_ADD_REPLACE_EXISTING,
                                                nullptr) != FALSE;
  // Read before CertCloseStore, which could change the last error.
  if (!added && error != nullptr) *error = static_cast<int32_t>(GetLastError());
  CertCloseStore(store, 0);
  return added;
}

Certificate CertStore::FindByThumbprint(const std::array<uint8_t, 20>& thumbprint) const {
  if (!open_) return nullptr;
  HCERTSTORE store = OpenSystemStore(directory_);
  if (store == nullptr) return nullptr;
  CRYPT_HASH_BLOB hash{static_cast<DWORD>(thumbprint.size()), const_cast<BYTE*>(thumbprint.data())};
  PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &hash, nullptr);
  // Takes a second reference, so the one from the search is freed here. If nothing was found, the
  // result is null.
  Certificate result = WrapCertificate(found);
  if (found != nullptr) CertFreeCertificateContext(found);
  CertCloseStore(store, 0);
  return result;
}

}  // namespace sc
