/*
 * Builds the plain texts of certificates: HexThumbprint feeds SummaryText, and OneLine feeds
 * PemPropertyLines so that a line break in a property cannot split its line.
 */
#include "certificate_text.h"

#include <algorithm>

namespace sc {

std::string HexThumbprint(const std::array<uint8_t, 20>& thumbprint) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : thumbprint) {
    // High nibble first: 0xA7 gives "a7", so 20 bytes become 40 characters.
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

std::string OneLine(std::string text) {
  // Characters are replaced one for one, so the length stays and "\r\n" leaves two blanks.
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

std::string PemPropertyLines(const std::string& friendlyName, const std::string& description) {
  std::string text;
  if (!friendlyName.empty()) text += "FriendlyName: " + OneLine(friendlyName) + "\n";
  if (!description.empty()) text += "Description: " + OneLine(description) + "\n";
  return text;
}

std::string SummaryText(const std::string& subject, const std::string& issuer, int64_t notBefore, int64_t notAfter,
                        const std::array<uint8_t, 20>& thumbprint) {
  return "subject " + subject + ", issuer " + issuer + ", valid " + std::to_string(notBefore) + ".." +
         std::to_string(notAfter) + ", thumbprint " + HexThumbprint(thumbprint);
}

}  // namespace sc
