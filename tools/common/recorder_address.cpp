/*
 * Splits an address at its first colon and settles which of three sources gives the port. The
 * result is written after the last check, so a refusal leaves `address` as it was and sets `error`
 * instead. The host only has to be non-empty here; whether it resolves is not looked at.
 */
#include "tool_support/recorder_address.h"

#include "tool_support/parse_number.h"

namespace tool_support {

bool ParseRecorderAddress(std::string_view text, std::optional<uint16_t> optionPort, uint16_t defaultPort,
                          RecorderAddress* address, std::string* error) {
  const std::size_t colon = text.find(':');
  const std::string_view host = text.substr(0, colon);
  if (host.empty()) {
    *error = "the address has no host name or IPv4 address";
    return false;
  }
  uint16_t port = optionPort.value_or(defaultPort);
  if (colon != std::string_view::npos) {
    const std::string_view portText = text.substr(colon + 1);
    long long number = 0;
    // Tested before the number is read, so that "fe80::1" is answered with the accepted form and
    // not with a port range.
    if (portText.find(':') != std::string_view::npos) {
      *error = "the address takes HOST or HOST:PORT (IPv4 only), not " + std::string(text);
      return false;
    }
    if (!ParseNumber(portText, 1, 65535, &number)) {
      *error = "the port after the colon in " + std::string(text) + " must be 1 to 65535";
      return false;
    }
    // Naming the same port twice is fine: "host:976" with --port 976 passes.
    if (optionPort && *optionPort != number) {
      *error = "the port in " + std::string(text) + " and --port " + std::to_string(*optionPort) + " differ";
      return false;
    }
    port = static_cast<uint16_t>(number);
  }
  address->host = std::string(host);
  address->port = port;
  return true;
}

}  // namespace tool_support
