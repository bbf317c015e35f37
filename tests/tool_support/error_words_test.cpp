/*
 * These tests pin the sentences that tell a tool's user why listening, connecting or starting the
 * engine failed. Error numbers are passed in directly instead of being provoked, so each row needs
 * only its inputs and the full expected text. Every sentence ends with the number in parentheses,
 * which keeps a failure identifiable even when there are no words for it.
 */
#include <gtest/gtest.h>

#include "peer_engine/p2p_engine.h"
#include "platform/errors.h"
#include "tool_support/error_words.h"

namespace {

TEST(ErrorWords, ListenFailuresNameThePortOrAddress) {
  struct Case {
    int error;
    const char* text;
  };
  // The wording names the part at fault: an address that is not this machine's is reported without
  // the port. A number without its own words, such as 4242, appears both in the sentence and in
  // the parentheses.
  const Case cases[] = {
      {platform::kWsaAddressInUse, "port 9760 is already in use on 127.0.0.1 (error 10048)"},
      {platform::kWsaAddressNotAvailable, "127.0.0.1 is not an address of this machine (error 10049)"},
      {platform::kWsaAccessDenied, "no permission to listen on 127.0.0.1:9760 (error 10013)"},
      {platform::kWsaTooManySockets, "cannot listen on 127.0.0.1:9760: too many sockets are open (error 10024)"},
      {4242, "cannot listen on 127.0.0.1:9760: error 4242 (error 4242)"},
  };
  for (const Case& c : cases) EXPECT_EQ(tool_support::ListenFailure("127.0.0.1", 9760, c.error), c.text);
}

TEST(ErrorWords, ConnectFailuresTellNameFromRefusalFromTimeout) {
  struct Case {
    const char* host;
    bool nameLookupFailed;
    int error;
    const char* text;
  };
  const Case cases[] = {
      {"nowhere.invalid", true, platform::kWsaHostNotFound, "cannot resolve nowhere.invalid (error 11001)"},
      {"300.1.1.1", true, platform::kWsaHostNotFound, "cannot resolve 300.1.1.1 (error 11001)"},
      {"127.0.0.1", false, platform::kWsaConnectionRefused,
       "cannot connect to 127.0.0.1:5900: connection refused (error 10061)"},
      {"127.0.0.1", false, platform::kWsaTimedOut, "cannot connect to 127.0.0.1:5900: connection timed out (error 10060)"},
      {"127.0.0.1", false, platform::kWsaHostUnreachable,
       "cannot connect to 127.0.0.1:5900: host unreachable (error 10065)"},
      {"10.0.0.1", false, platform::kWsaAddressNotAvailable,
       "cannot connect to 10.0.0.1:5900: address not available (error 10049)"},
      {"127.0.0.1", false, platform::kWsaNoBuffers,
       "cannot connect to 127.0.0.1:5900: no buffer space is available (error 10055)"},
  };
  for (const Case& c : cases) EXPECT_EQ(tool_support::ConnectFailure(c.host, 5900, c.nameLookupFailed, c.error), c.text);
}

TEST(ErrorWords, EngineStartResultsSayWhatFailed) {
  using Engine = peer_engine::CP2PEngine;
  struct Case {
    int result;
    const char* text;
  };
  // Only results 3 and 4 mention a port, the first one passed for TCP and the second for UDP. An
  // unlisted result such as 99 gets the general sentence.
  const Case cases[] = {
      {Engine::kAnotherEngine, "another peer engine is already running on this machine (result 2)"},
      {Engine::kListenerFailed, "TCP port 8955 is in use or cannot be opened (result 3)"},
      {Engine::kBroadcastFailed, "UDP port 8956 is in use or cannot be opened (result 4)"},
      {Engine::kNoAddress, "this machine has no usable IPv4 address (result 7)"},
      {99, "the engine did not start (result 99)"},
  };
  for (const Case& c : cases) EXPECT_EQ(tool_support::EngineStartFailure(c.result, 8955, 8956), c.text);
}

}  // namespace
