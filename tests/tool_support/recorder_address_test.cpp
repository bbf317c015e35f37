/*
 * ParseRecorderAddress splits a text into host and port, and the table lists what it takes and
 * what it refuses. The port comes from the text after the colon, else from the separate option,
 * else from the default.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "tool_support/recorder_address.h"

namespace {

using tool_support::ParseRecorderAddress;
using tool_support::RecorderAddress;

struct Case {
  std::string_view text;
  std::optional<uint16_t> optionPort;
  bool accepted;
  std::string_view host;  // what an accepted text gives
  uint16_t port;
};

// The default port of every case is 976.
const Case kCases[] = {
    {"127.0.0.1", std::nullopt, true, "127.0.0.1", 976},
    {"127.0.0.1", 9760, true, "127.0.0.1", 9760},
    {"127.0.0.1:9760", std::nullopt, true, "127.0.0.1", 9760},
    {"recorder-3:9760", 9760, true, "recorder-3", 9760},  // the same port twice is fine
    {"127.0.0.1:9760", 976, false, "", 0},                // two different ports
    {"127.0.0.1:", std::nullopt, false, "", 0},
    {"127.0.0.1:0", std::nullopt, false, "", 0},
    {"127.0.0.1:65536", std::nullopt, false, "", 0},
    {"127.0.0.1:97x", std::nullopt, false, "", 0},
    {":9760", std::nullopt, false, "", 0},
    {"", std::nullopt, false, "", 0},
    {"fe80::1", std::nullopt, false, "", 0},
};

TEST(ParseRecorderAddress, TakesThePortAfterTheColonOrRefusesTheAddress) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
    RecorderAddress address;
    std::string error;
    ASSERT_EQ(ParseRecorderAddress(c.text, c.optionPort, 976, &address, &error), c.accepted) << error;
    if (c.accepted) {
      EXPECT_EQ(address.host, c.host);
      EXPECT_EQ(address.port, c.port);
    } else {
      // Only the presence of a message is required, so its wording can change freely.
      EXPECT_FALSE(error.empty());
    }
  }
}

}  // namespace
