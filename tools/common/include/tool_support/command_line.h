#pragma once
// The tools' command lines, read with CLI11 one way for all of them: the help laid out
// usage first, then what the tool does, its options and its notes; --version printing
// "NAME VERSION"; and a command line that cannot be used answered with one line on
// standard error, a pointer to --help and exit status 64.

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tool_support {

// Sets up `app`, made with the tool's name and its summary, the tools' way: -h/--help,
// --version and the help's layout. `width` is the column where option texts begin.
void PrepareCommandLine(CLI::App& app, std::size_t width = 24);

// Parses the command line (argv[0] is the program). Nothing when the tool goes on; the
// exit status otherwise: 0 after --help or --version (printed on standard output),
// kExitUsage after a usage error (said on standard error).
std::optional<int> ParseCommandLine(CLI::App& app, int argc, const char* const* argv);
std::optional<int> ParseCommandLine(CLI::App& app, const std::vector<std::string>& arguments);

// A usage error that the tool finds itself after parsing: said the way ParseCommandLine
// says its own. Returns kExitUsage.
int UsageError(const CLI::App& app, const std::string& message);

// What a usage error says, without the tool's name: arguments that no option takes come
// first, as "unknown option --bogus" or "unexpected argument x", since a mistyped option
// also explains what seems missing.
std::string UsageErrorText(const CLI::App& app, const CLI::ParseError& error);

// A whole decimal number: an optional minus and digits. CLI11 alone reads integers the
// way strtoll with base 0 does, taking " 5" and "0x10" and reading "010" as 8; this
// refuses the first two and hands the third on as "10". Give it before CLI::Range.
CLI::Validator Decimal();

// A whole decimal option from `min` to `max`, shown as `valueText` in the help: Decimal
// and a range check, the way every number of the tools is read.
template <typename T>
CLI::Option* AddDecimal(CLI::App& app, const std::string& name, T& value, const std::string& help, long long min,
                        long long max, const std::string& valueText = "N") {
  return app.add_option(name, value, help)->option_text(valueText)->transform(Decimal())->check(CLI::Range(min, max));
}

// Seconds from 0 to `maxSeconds` with an optional fraction ("20", "1.5"), as ParseSeconds
// reads them, handed on as whole milliseconds for an integer option.
CLI::Validator SecondsAsMilliseconds(long long maxSeconds);

// A dotted IPv4 address, exactly as the platform's sockets read one later: CLI11's own
// check would let "0x7f.0.0.1" and " 10.0.0.1" through to a later, quieter failure.
CLI::Validator Ipv4Address();

// Any text but the empty one, for a file or a user name.
CLI::Validator NonEmpty();

}  // namespace tool_support
