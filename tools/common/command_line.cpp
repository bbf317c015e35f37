#include "tool_support/command_line.h"

#include <cstdio>
#include <iostream>

#include "platform/socket.h"
#include "tool_support/exit_status.h"
#include "tool_support/parse_number.h"
#include "tool_support/version.h"

namespace tool_support {
namespace {

// Usage first, as the tools' help always began, then the summary, the options and the
// notes; CLI11 itself puts the summary first.
class HelpLayout : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
    // CLI11 leaves two blank lines between groups of options; one is enough.
    std::string groups = make_groups(app, mode);
    for (std::size_t at = groups.find("\n\n\n"); at != std::string::npos; at = groups.find("\n\n\n"))
      groups.erase(at, 1);
    std::string text = make_usage(app, name) + "\n" + make_description(app) + make_positionals(app) + groups;
    const std::string footer = make_footer(app);
    if (!footer.empty()) text += "\n" + footer;
    return text;
  }
};

bool IsDecimal(const std::string& text) {
  const std::size_t digits = text.starts_with('-') ? 1 : 0;
  if (text.size() == digits) return false;
  for (std::size_t i = digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

}  // namespace

void PrepareCommandLine(CLI::App& app, std::size_t width) {
  auto layout = std::make_shared<HelpLayout>();
  layout->column_width(width);
  layout->label("Usage", "usage");
  layout->label("OPTIONS", "options");
  layout->label("REQUIRED", "");
  app.formatter(layout);
  // An option given twice counts as given last, as the tools have always read it; a
  // repeatable option says so itself (MultiOptionPolicy::TakeAll).
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.set_help_flag("-h,--help", "print this help and exit");
  app.set_version_flag("--version", app.get_name() + " " + ProjectVersion(), "print the tool's version and exit");
}

std::optional<int> ParseCommandLine(CLI::App& app, int argc, const char* const* argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      app.exit(error);  // the help or the version, on standard output
      std::fflush(stdout);
      return 0;
    }
    return UsageError(app, UsageErrorText(app, error));
  }
  return std::nullopt;
}

std::optional<int> ParseCommandLine(CLI::App& app, const std::vector<std::string>& arguments) {
  std::vector<const char*> argv{app.get_name().c_str()};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  return ParseCommandLine(app, static_cast<int>(argv.size()), argv.data());
}

int UsageError(const CLI::App& app, const std::string& message) {
  const char* name = app.get_name().c_str();
  std::fprintf(stderr, "%s: %s\n(see %s --help)\n", name, message.c_str(), name);
  return kExitUsage;
}

std::string UsageErrorText(const CLI::App& app, const CLI::ParseError& error) {
  std::string text;
  for (const std::string& argument : app.remaining()) {
    if (!text.empty()) text += ", ";
    text += (argument.size() > 1 && argument[0] == '-' ? "unknown option " : "unexpected argument ") + argument;
  }
  if (!text.empty()) return text;
  // CLI11 says "--wait: 1 required INT missing", naming the C++ type; the option's own
  // text ("SECONDS", "CERT KEY") says it in the help's words.
  const std::string message = error.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && message.ends_with(" missing")) {
    const CLI::Option* option = app.get_option_no_throw(message.substr(0, message.find(':')));
    if (option != nullptr && !option->get_option_text().empty())
      return option->get_name() + " needs " + option->get_option_text();
  }
  return error.what();
}

CLI::Validator Decimal() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (!IsDecimal(text)) return "'" + text + "' is not a whole decimal number";
        // Leading zeros would make CLI11 read the digits as octal.
        const std::size_t sign = text[0] == '-' ? 1 : 0;
        const std::size_t first = std::min(text.find_first_not_of('0', sign), text.size() - 1);
        text = text.substr(0, sign) + text.substr(first);
        return std::string();
      },
      "", "decimal");
}

CLI::Validator SecondsAsMilliseconds(long long maxSeconds) {
  return CLI::Validator(
      [maxSeconds](std::string& text) -> std::string {
        long long milliseconds = 0;
        if (!ParseSeconds(text, maxSeconds, &milliseconds))
          return "'" + text + "': give seconds from 0 to " + std::to_string(maxSeconds) + ", such as 20 or 1.5";
        text = std::to_string(milliseconds);
        return std::string();
      },
      "", "seconds");
}

CLI::Validator Ipv4Address() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        uint32_t address = 0;
        if (platform::net::ParseAddress(text, &address)) return std::string();
        return "'" + text + "' is not a dotted IPv4 address such as 192.168.1.10";
      },
      "", "IPv4 address");
}

CLI::Validator NonEmpty() {
  return CLI::Validator([](const std::string& text) { return text.empty() ? "needs a value, not \"\"" : ""; }, "",
                        "non-empty");
}

}  // namespace tool_support
