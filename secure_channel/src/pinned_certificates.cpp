#include "secure_channel/pinned_certificates.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

namespace sc {
namespace {

namespace fs = std::filesystem;

// A pin file is a short list kept by hand or by the viewer; anything far larger is not
// one, and is not read into memory.
constexpr std::uintmax_t kLargestPinFile = 1 << 20;

// Processes of one program share the file; this keeps the threads of one of them from
// interleaving a read and a rewrite.
std::mutex& FileMutex() {
  static std::mutex mutex;
  return mutex;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool UsableAddress(std::string_view address) {
  if (address.empty()) return false;
  for (char c : address) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
  }
  return true;
}

// The file's lines; false when it exists and cannot be read (or is too large to be one).
bool ReadLines(const std::string& file, std::vector<std::string>* lines) {
  lines->clear();
  std::error_code code;
  if (!fs::exists(file, code)) return !code;
  const std::uintmax_t size = fs::file_size(file, code);
  if (code || size > kLargestPinFile) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(line);
  }
  return !in.bad();
}

// The fingerprint that a line gives `address`, if the line is that address's.
std::optional<Fingerprint> PinOfLine(std::string_view line, std::string_view address) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos || line.substr(0, blank) != address) return std::nullopt;
  std::string_view rest = line.substr(blank + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  return ParseFingerprint(rest);
}

// Replaces the file with `lines`: written beside it, narrowed to the owner before
// anything is written, then renamed over it.
bool WriteLines(const std::string& file, const std::vector<std::string>& lines) {
  std::error_code code;
  const fs::path target(file);
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), code);
  if (code) return false;
  fs::path temporary = target;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, code);
    if (!code) {
      for (const std::string& line : lines) out << line << '\n';
      out.flush();
      if (!out) code = std::make_error_code(std::errc::io_error);
    }
  }
  if (!code) fs::rename(temporary, target, code);
  if (code) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return false;
  }
  return true;
}

}  // namespace

std::string FingerprintText(const Fingerprint& fingerprint) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(fingerprint.size() * 3);
  for (uint8_t byte : fingerprint) {
    if (!text.empty()) text.push_back(':');
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

std::optional<Fingerprint> ParseFingerprint(std::string_view text) {
  Fingerprint fingerprint{};
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ':' && count > 0) {
      ++i;
      continue;
    }
    if (i + 1 >= text.size() || count == fingerprint.size()) return std::nullopt;
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    fingerprint[count++] = static_cast<uint8_t>((high << 4) | low);
    i += 2;
  }
  if (count != fingerprint.size()) return std::nullopt;
  return fingerprint;
}

std::optional<Fingerprint> FindPinnedCertificate(const std::string& file, const std::string& address) {
  std::lock_guard<std::mutex> guard(FileMutex());
  std::vector<std::string> lines;
  if (!UsableAddress(address) || !ReadLines(file, &lines)) return std::nullopt;
  for (const std::string& line : lines) {
    if (std::optional<Fingerprint> pin = PinOfLine(line, address)) return pin;
  }
  return std::nullopt;
}

PinCheck CheckPinnedCertificate(const std::string& file, const std::string& address, const Fingerprint& presented,
                                Fingerprint* pinned) {
  std::lock_guard<std::mutex> guard(FileMutex());
  std::vector<std::string> lines;
  if (!UsableAddress(address) || !ReadLines(file, &lines)) return PinCheck::kUnusable;
  for (const std::string& line : lines) {
    std::optional<Fingerprint> pin = PinOfLine(line, address);
    if (!pin) continue;
    if (pinned != nullptr) *pinned = *pin;
    return *pin == presented ? PinCheck::kSame : PinCheck::kChanged;
  }
  lines.push_back(address + " " + FingerprintText(presented));
  if (!WriteLines(file, lines)) return PinCheck::kUnusable;
  if (pinned != nullptr) *pinned = presented;
  return PinCheck::kFirstUse;
}

}  // namespace sc
