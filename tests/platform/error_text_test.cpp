/*
 * Pins the words that ErrorText() gives for error numbers. The first test compares whole texts,
 * including the fallback for unknown numbers; the second asks only that named numbers do not end
 * in that fallback. Both go through a table with EXPECT, so a wrong entry is reported by number
 * and the rest are still checked.
 */
#include <gtest/gtest.h>

#include "platform/errors.h"

namespace {

// The sentences tools print: a change here changes what users read, on every backend.
TEST(ErrorText, KnownNumbersHaveWordsAndOthersKeepTheirNumber) {
  struct Case {
    int error;
    const char* text;
  };
  // The last three rows are the fallback, which prints the number in signed decimal: 0x20000000 |
  // 71 is 536870912 + 71, or 536870983.
  const Case cases[] = {
      {platform::kWsaAddressInUse, "the address or port is already in use"},
      {platform::kWsaConnectionRefused, "connection refused"},
      {platform::kWsaTimedOut, "the connection timed out"},
      {platform::kWsaHostNotFound, "the host name is not known"},
      {platform::kWsaHostUnreachable, "the host is unreachable"},
      {platform::kWsaNetworkUnreachable, "the network is unreachable"},
      {platform::kWsaConnectionReset, "the connection was reset by the other side"},
      {platform::kWsaAddressNotAvailable, "the address is not available on this machine"},
      {platform::kErrorAccessDenied, "access is denied"},
      {12345, "error 12345"},
      {-1, "error -1"},
      {0x20000000 | 71, "error 536870983"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ErrorText(c.error), c.text) << c.error;
  }
}

TEST(ErrorText, EveryNamedSocketNumberHasWords) {
  // This list is kept by hand, so a new constant is covered only once it is added here.
  const int named[] = {
      platform::kWsaInterrupted, platform::kWsaBadHandle, platform::kWsaAccessDenied,
      platform::kWsaFault, platform::kWsaInvalidArgument, platform::kWsaTooManySockets,
      platform::kWsaWouldBlock, platform::kWsaInProgress, platform::kWsaAlready,
      platform::kWsaNotSocket, platform::kWsaDestinationRequired, platform::kWsaMessageSize,
      platform::kWsaProtocolType, platform::kWsaNoProtocolOption,
      platform::kWsaProtocolNotSupported, platform::kWsaOperationNotSupported,
      platform::kWsaFamilyNotSupported, platform::kWsaNetworkDown, platform::kWsaNetworkReset,
      platform::kWsaConnectionAborted, platform::kWsaNoBuffers, platform::kWsaIsConnected,
      platform::kWsaNotConnected, platform::kWsaShutdown, platform::kWsaHostDown,
      platform::kWsaNotInitialised, platform::kWsaTryAgain, platform::kWsaNoRecovery,
      platform::kWsaNoData, platform::kErrorAlreadyExists, platform::kErrorNotOwner,
      platform::kErrorInvalidParameter};
  for (int error : named) {
    // With position 0, rfind() can match only at the start. The result is 0 just for texts that
    // begin with "error ", while a sentence with that word further on passes.
    EXPECT_NE(platform::ErrorText(error).rfind("error ", 0), 0u) << error;
  }
}

}  // namespace
