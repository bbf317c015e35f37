#pragma once
// Server certificates trusted on first use, remembered per recorder address: a text file
// of one line per address, "<address> <SHA-256 fingerprint>", the fingerprint as 32
// colon-separated hexadecimal pairs (as certificate tools print it). The file is the
// owner's alone (0600 where the file system has modes); lines it cannot read are kept
// as they are when a new address is added.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sc {

using Fingerprint = std::array<uint8_t, 32>;

enum class PinCheck {
  kFirstUse,  // the address had none; the presented one is pinned now
  kSame,      // the presented one is the pinned one
  kChanged,   // the address has another one pinned
  kUnusable,  // the file cannot be read or written, or the address cannot be a key
};

// Compares `presented` with what `file` holds for `address`, pinning it on first use.
// `*pinned` receives the fingerprint on file when there is one.
PinCheck CheckPinnedCertificate(const std::string& file, const std::string& address, const Fingerprint& presented,
                                Fingerprint* pinned = nullptr);
// The fingerprint pinned for `address`; nothing when there is none or the file cannot be
// read.
std::optional<Fingerprint> FindPinnedCertificate(const std::string& file, const std::string& address);

// "AB:CD:...", 95 characters.
std::string FingerprintText(const Fingerprint& fingerprint);
// Reads 32 hexadecimal pairs, colons between them optional, either case.
std::optional<Fingerprint> ParseFingerprint(std::string_view text);

}  // namespace sc
