#pragma once
// The texts both certificate backends write the same way: the thumbprint in hex (a store
// file's name, a trace), property texts kept to one line, the property lines ahead of a
// PEM certificate, and the one-line summary a trace shows.

#include <array>
#include <cstdint>
#include <string>

namespace sc {

std::string HexThumbprint(const std::array<uint8_t, 20>& thumbprint);
// Line breaks become blanks, so that a property reads back as one line.
std::string OneLine(std::string text);
// "FriendlyName: …" and "Description: …" lines for the properties that are set.
std::string PemPropertyLines(const std::string& friendlyName, const std::string& description);
std::string SummaryText(const std::string& subject, const std::string& issuer, int64_t notBefore, int64_t notAfter,
                        const std::array<uint8_t, 20>& thumbprint);

}  // namespace sc
