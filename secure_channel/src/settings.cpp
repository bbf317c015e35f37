/*
 * Holds the process-wide settings of the secure channel. Each is resolved on first read, from its
 * environment variable or else a default, and then kept, so later changes to the environment go
 * unseen until a reset. A setter replaces the kept value whether or not it was read before. One
 * mutex guards them all, and readers get copies.
 */
#include "secure_channel/settings.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/trace.h"

namespace sc {
namespace {

// An empty optional means not resolved yet; an optional holding an empty string is resolved, to
// nothing.
struct Settings {
  std::mutex mutex;
  std::optional<std::string> storeDirectory;
  std::optional<std::string> thumbprint;
  std::optional<std::string> trustVistorel;
  std::optional<std::string> trustQuorell;
  std::optional<TlsPolicy> tlsPolicy;
};

Settings& Instance() {
  static Settings settings;
  return settings;
}

// An unset variable and one set to nothing look the same to the callers, so both lead to the
// default.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string DefaultStoreDirectory() {
#ifdef _WIN32
  // The current user's personal system store.
  return "MY";
#else
  std::string base = Environment("XDG_DATA_HOME");
  if (base.empty()) {
    std::string home = Environment("HOME");
    base = (home.empty() ? std::string(".") : home) + "/.local/share";
  }
  return base + "/recorder-link/certificates";
#endif
}

// The slot must be a member of Instance(), since that is what the mutex guards. The fallback runs
// under the lock and so must not read a setting itself. Without a fallback, an empty value is kept
// as the answer.
std::string Get(std::optional<std::string>& slot, const char* variable, std::string (*fallback)()) {
  std::lock_guard<std::mutex> guard(Instance().mutex);
  if (!slot) {
    std::string value = Environment(variable);
    slot = value.empty() && fallback != nullptr ? fallback() : value;
  }
  return *slot;
}

// An empty value counts as set too: the next Get returns it and does not consult the environment.
void Put(std::optional<std::string>& slot, const std::string& value) {
  std::lock_guard<std::mutex> guard(Instance().mutex);
  slot = value;
}

}  // namespace

std::string CertificateStoreDirectory() {
  return Get(Instance().storeDirectory, "RL_CERT_STORE", DefaultStoreDirectory);
}
void SetCertificateStoreDirectory(const std::string& directory) { Put(Instance().storeDirectory, directory); }

std::string ServerThumbprint() { return Get(Instance().thumbprint, "QUORELL_SERVER_THUMBPRINT", nullptr); }
void SetServerThumbprint(const std::string& thumbprint) { Put(Instance().thumbprint, thumbprint); }

std::string TrustFile(Product product) {
  return product == Product::kVistorel ? Get(Instance().trustVistorel, "VISTOREL_TRUST_FILE", nullptr)
                                       : Get(Instance().trustQuorell, "QUORELL_TRUST_FILE", nullptr);
}
void SetTrustFile(Product product, const std::string& path) {
  Put(product == Product::kVistorel ? Instance().trustVistorel : Instance().trustQuorell, path);
}

std::optional<TlsPolicy> ParseTlsPolicy(std::string_view text) {
  std::string lower;
  // The cast matters because tolower is undefined for negative values, which a plain char can
  // hold. Case is ignored but blanks are not: "Pin" matches, "pin " does not.
  for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "fallback") return TlsPolicy::kFallback;
  if (lower == "pin") return TlsPolicy::kPin;
  if (lower == "require") return TlsPolicy::kRequire;
  return std::nullopt;
}

const char* TlsPolicyName(TlsPolicy policy) {
  switch (policy) {
    case TlsPolicy::kFallback: return "fallback";
    case TlsPolicy::kPin: return "pin";
    case TlsPolicy::kRequire: return "require";
  }
  return "require";
}

TlsPolicy CurrentTlsPolicy() {
  Settings& settings = Instance();
  std::lock_guard<std::mutex> guard(settings.mutex);
  if (!settings.tlsPolicy) {
    const std::string value = Environment("VISTOREL_TLS_POLICY");
    // Unset means fallback, but a value that cannot be parsed becomes require, so a misspelling
    // does not quietly select the fallback policy.
    std::optional<TlsPolicy> parsed = value.empty() ? TlsPolicy::kFallback : ParseTlsPolicy(value);
    if (!parsed) {
      RL_TRACE(platform::TraceChannel::kSecureChannel, "VISTOREL_TLS_POLICY is not fallback, pin or require: require");
      parsed = TlsPolicy::kRequire;
    }
    settings.tlsPolicy = parsed;
  }
  return *settings.tlsPolicy;
}

void SetTlsPolicy(TlsPolicy policy) {
  Settings& settings = Instance();
  std::lock_guard<std::mutex> guard(settings.mutex);
  settings.tlsPolicy = policy;
}

// Places the pin file beside the certificate store, not in it: "/data/certificates" gives
// "/data/pinned-recorders". It must be called without the settings mutex held, because reading the
// store directory locks it.
std::string PinnedCertificatesFile() {
  std::filesystem::path store = std::filesystem::path(CertificateStoreDirectory()).lexically_normal();
  // "a/certificates/" names the same directory as "a/certificates".
  if (!store.has_filename()) store = store.parent_path();
  return (store.parent_path() / "pinned-recorders").string();
}

// Drops values given through the setters as well; the next read of each setting starts again from
// the environment.
void ResetSettings() {
  Settings& settings = Instance();
  std::lock_guard<std::mutex> guard(settings.mutex);
  settings.storeDirectory.reset();
  settings.thumbprint.reset();
  settings.trustVistorel.reset();
  settings.trustQuorell.reset();
  settings.tlsPolicy.reset();
}

}  // namespace sc
