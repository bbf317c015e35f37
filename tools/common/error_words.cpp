/*
 * Turns the numbers of failed network calls and of a failed engine start into one line of words
 * for a person. The words are picked by a switch on the number, with a general phrase for values
 * that have no case of their own, so an unexpected number still gives a usable message.
 * ConnectFailure is built on ConnectFailureWords, which leaves the number out. The functions
 * return strings and keep no state; printing is up to the caller.
 */
#include "tool_support/error_words.h"

#include "peer_engine/p2p_engine.h"
#include "platform/errors.h"

namespace tool_support {
namespace {

// The leading space belongs to the text, so callers append it directly: Number(10061) gives "
// (error 10061)".
std::string Number(int error) { return " (error " + std::to_string(error) + ")"; }

}  // namespace

std::string ListenFailure(std::string_view address, uint16_t port, int error) {
  const std::string where = std::string(address) + ":" + std::to_string(port);
  switch (error) {
    case platform::kWsaAddressInUse:
      return "port " + std::to_string(port) + " is already in use on " + std::string(address) + Number(error);
    case platform::kWsaAddressNotAvailable:
      return std::string(address) + " is not an address of this machine" + Number(error);
    case platform::kWsaAccessDenied:
      return "no permission to listen on " + where + Number(error);
    // The platform's own text stands in for a missing case, and the number still follows it.
    default:
      return "cannot listen on " + where + ": " + platform::ErrorText(error) + Number(error);
  }
}

std::string ConnectFailureWords(std::string_view host, bool nameLookupFailed, int error) {
  // "300.1.1.1" is no IPv4 address, so it is looked up as a name and not found.
  if (nameLookupFailed) return "cannot resolve " + std::string(host);
  // Reached when the host was understood; after a failed lookup `error` has no influence on the
  // words. Codes that share a text here can be told apart only by the number that ConnectFailure
  // adds.
  switch (error) {
    case platform::kWsaConnectionRefused: return "connection refused";
    case platform::kWsaTimedOut: return "connection timed out";
    case platform::kWsaHostUnreachable:
    case platform::kWsaHostDown: return "host unreachable";
    case platform::kWsaNetworkUnreachable:
    case platform::kWsaNetworkDown: return "network unreachable";
    case platform::kWsaAddressNotAvailable: return "address not available";
    case platform::kWsaConnectionReset:
    case platform::kWsaConnectionAborted: return "the recorder dropped the connection at once";
    default: return platform::ErrorText(error);
  }
}

std::string ConnectFailure(std::string_view host, uint16_t port, bool nameLookupFailed, int error) {
  const std::string words = ConnectFailureWords(host, nameLookupFailed, error);
  // These words already name the host, so the "cannot connect to" prefix would say it twice, and
  // the port played no part in the failure.
  if (nameLookupFailed) return words + Number(error);
  return "cannot connect to " + std::string(host) + ":" + std::to_string(port) + ": " + words + Number(error);
}

std::string EngineStartFailure(int result, uint16_t tcpPort, uint16_t udpPort) {
  using Engine = peer_engine::CP2PEngine;
  const std::string tail = " (result " + std::to_string(result) + ")";
  switch (result) {
    case Engine::kSocketsFailed: return "the network layer did not start" + tail;
    case Engine::kAnotherEngine: return "another peer engine is already running on this machine" + tail;
    case Engine::kListenerFailed: return "TCP port " + std::to_string(tcpPort) + " is in use or cannot be opened" + tail;
    case Engine::kBroadcastFailed: return "UDP port " + std::to_string(udpPort) + " is in use or cannot be opened" + tail;
    case Engine::kHostNameFailed: return "the machine's addresses could not be read" + tail;
    case Engine::kNoAddress: return "this machine has no usable IPv4 address" + tail;
    // The result number in the tail is what identifies a value that has no case above.
    default: return "the engine did not start" + tail;
  }
}

}  // namespace tool_support
