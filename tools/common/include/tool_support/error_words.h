#pragma once
// What the tools tell a user when the network refuses them: words first, the error
// number after them in parentheses, for whoever matches the message against a trace.

#include <cstdint>
#include <string>
#include <string_view>

namespace tool_support {

// Why a listening socket on `address`:`port` could not be opened, from the error number.
std::string ListenFailure(std::string_view address, uint16_t port, int error);

// Why a connection to `host` could not be made, in a few words and without the number:
// "cannot resolve HOST" when the name (or address text) itself was not understood
// (`nameLookupFailed`), else "connection refused", "connection timed out", "host
// unreachable" and the like. The viewer's window says this much.
std::string ConnectFailureWords(std::string_view host, bool nameLookupFailed, int error);

// The same as a sentence for a tool's standard error: the words, with where and the
// error number ("cannot connect to 127.0.0.1:976: connection refused (error 10061)").
std::string ConnectFailure(std::string_view host, uint16_t port, bool nameLookupFailed, int error);

// What a peer engine's StartEngine result means for an engine started on these ports.
std::string EngineStartFailure(int result, uint16_t tcpPort, uint16_t udpPort);

}  // namespace tool_support
