#pragma once
// What the tools tell a user when the network refuses them: words first, the error
// number after them in parentheses, for whoever matches the message against a trace.

#include <cstdint>
#include <string>
#include <string_view>

namespace tool_support {

// Why a listening socket on `address`:`port` could not be opened, from the error number.
std::string ListenFailure(std::string_view address, uint16_t port, int error);

// Why a connection to `host`:`port` could not be made, from the error number; with
// `nameLookupFailed`, the name (or address text) itself was not understood.
std::string ConnectFailure(std::string_view host, uint16_t port, bool nameLookupFailed, int error);

// What a peer engine's StartEngine result means for an engine started on these ports.
std::string EngineStartFailure(int result, uint16_t tcpPort, uint16_t udpPort);

}  // namespace tool_support
