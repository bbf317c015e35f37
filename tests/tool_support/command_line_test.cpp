/*
 * A small CLI11 application, set up with the helpers from tool_support, is given argument lists,
 * and the tests look at the stored values, the exit status and the exact text shown to the user.
 * The options write into the fields of Tool, so each parse gets a fresh Tool to keep one case's
 * values out of the next. Parse folds CLI11's exceptions into an optional status, which the tests
 * compare.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_support/command_line.h"
#include "tool_support/exit_status.h"

namespace {

// A tool's command line in small: a port, a wait in seconds, an address and a flag.
struct Tool {
  CLI::App app{"A tool for the tests.", "tool"};
  int port = 976;
  // No accepted wait gives -1, since accepted ones run from 0 to 3600000.
  long long waitMs = -1;
  std::string address;
  bool once = false;

  Tool() {
    // Also brings the --version option that the help test looks for; Tool adds none itself.
    tool_support::PrepareCommandLine(app);
    // Decimal works on the text before the range check and the conversion to int, so "010" is
    // stored as 10 and "0x10" is refused.
    app.add_option("--port", port, "the port")
        ->option_text("N")
        ->transform(tool_support::Decimal())
        ->check(CLI::Range(1, 65535));
    // The limit is in seconds but the stored value is in milliseconds: "1.5" becomes 1500.
    app.add_option("--wait", waitMs, "the wait")
        ->option_text("SECONDS")
        ->transform(tool_support::SecondsAsMilliseconds(3600));
    app.add_option("--address", address, "the address")->option_text("A.B.C.D")->check(tool_support::Ipv4Address());
    app.add_flag("--once", once, "once");
    app.footer("Exit status 64 for a usage error.");
  }

  // The parse's outcome and, for a usage error, what it says.
  std::optional<int> Parse(const std::vector<std::string>& arguments, std::string* said = nullptr) {
    try {
      // CLI11 takes a vector of arguments last one first, hence the reverse iterators.
      app.parse(std::vector<std::string>(arguments.rbegin(), arguments.rend()));
    } catch (const CLI::ParseError& error) {
      if (said != nullptr) *said = tool_support::UsageErrorText(app, error);
      // CLI11 also throws for --help and --version, with exit code 0. Those give 0 here, every
      // other parse error gives kExitUsage, and an empty optional means the parse ran through.
      return error.get_exit_code() == 0 ? 0 : tool_support::kExitUsage;
    }
    return std::nullopt;
  }
};

TEST(CommandLine, NumbersAreWholeDecimalsWithinTheirRange) {
  struct Case {
    const char* text;
    bool accepted;
    int port;
  };
  // CLI11 alone reads " 5" and "0x10" and takes "010" for octal 8.
  const Case cases[] = {{"9760", true, 9760}, {"010", true, 10}, {"00001", true, 1}, {"65535", true, 65535},
                        {"0x10", false, 0},   {" 5", false, 0},  {"+5", false, 0},    {"5 ", false, 0},
                        {"0", false, 0},      {"65536", false, 0}, {"-1", false, 0},  {"1e3", false, 0},
                        {"", false, 0}};
  for (const Case& c : cases) {
    Tool tool;
    const std::optional<int> status = tool.Parse({"--port", c.text});
    EXPECT_EQ(!status.has_value(), c.accepted) << '"' << c.text << '"';
    if (c.accepted) {
      EXPECT_EQ(tool.port, c.port) << '"' << c.text << '"';
    } else {
      EXPECT_EQ(status, tool_support::kExitUsage) << '"' << c.text << '"';
    }
  }
}

TEST(CommandLine, SecondsBecomeMillisecondsAndNothingElsePasses) {
  for (const auto& [text, milliseconds] : std::vector<std::pair<std::string, long long>>{
           {"20", 20000}, {"1.5", 1500}, {"0", 0}, {"3600", 3600000}}) {
    Tool tool;
    EXPECT_EQ(tool.Parse({"--wait", text}), std::nullopt) << text;
    EXPECT_EQ(tool.waitMs, milliseconds) << text;
  }
  // "3601" is one second over the limit, ".5" has no digit before the point, and "1e3" is refused
  // although it is a number in exponent form.
  for (const char* text : {"abc", "1.5s", "-1", "3601", ".5", "1e3"}) {
    Tool tool;
    std::string said;
    EXPECT_EQ(tool.Parse({"--wait", text}, &said), tool_support::kExitUsage) << text;
    EXPECT_EQ(said, "--wait: '" + std::string(text) + "': give seconds from 0 to 3600, such as 20 or 1.5");
  }
}

TEST(CommandLine, UsageErrorsSayWhatIsWrongInTheHelpsWords) {
  struct Case {
    std::vector<std::string> arguments;
    const char* said;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      // A mistyped option explains what follows it, so it is named first.
      {{"--bogus", "x", "--once"}, "unknown option --bogus, unexpected argument x"},
      {{"--wait"}, "--wait needs SECONDS"},
      {{"--address", "0x7f.0.0.1"}, "--address: '0x7f.0.0.1' is not a dotted IPv4 address such as 192.168.1.10"},
      {{"--address", "10.0.0"}, "--address: '10.0.0' is not a dotted IPv4 address such as 192.168.1.10"},
  };
  for (const Case& c : cases) {
    Tool tool;
    std::string said;
    EXPECT_EQ(tool.Parse(c.arguments, &said), tool_support::kExitUsage) << c.said;
    EXPECT_EQ(said, c.said);
  }
}

TEST(CommandLine, HelpBeginsWithTheUsageAndEndsWithTheNotes) {
  Tool tool;
  const std::string help = tool.app.help();
  // rfind with position 0 can match only at the start, so this checks a prefix.
  EXPECT_EQ(help.rfind("usage: tool [options]\n\nA tool for the tests.\n", 0), 0u) << help;
  EXPECT_NE(help.find("\n  --wait SECONDS        the wait\n"), std::string::npos) << help;
  EXPECT_NE(help.find("\n  --version             print the tool's version and exit\n"), std::string::npos) << help;
  // 35 is the footer's 33 characters and a line break on either side; a changed footer needs a
  // changed count.
  EXPECT_EQ(help.substr(help.size() - 35), "\nExit status 64 for a usage error.\n") << help;
  EXPECT_EQ(tool.Parse({"--help"}), 0);
  Tool versioned;
  EXPECT_EQ(versioned.Parse({"--version"}), 0);
}

}  // namespace
