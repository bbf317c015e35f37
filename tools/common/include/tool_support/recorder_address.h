#pragma once
// The recorder's address on a tool's command line: HOST or HOST:PORT. The control
// object cuts an address at its first colon, since recorders are reached on one port;
// the tools also talk to simulators on other ports, so they read a port there instead
// of dropping it silently.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tool_support {

struct RecorderAddress {
  std::string host;
  uint16_t port = 0;
};

// Splits `text` into host and port. The port comes from HOST:PORT, else from
// `optionPort` (the tool's --port), else `defaultPort`. False with `error` set for an
// empty host, a port that is not 1 to 65535, more than one colon, or a port after the
// colon that differs from `optionPort`.
bool ParseRecorderAddress(std::string_view text, std::optional<uint16_t> optionPort, uint16_t defaultPort,
                          RecorderAddress* address, std::string* error);

}  // namespace tool_support
