/*
 * Turns one input line into a Command without acting on it. The first word picks the branch, which
 * reads its own arguments from the same stream and checks them. Wrong input comes back as kBad
 * with the text for the user, so the caller has one result to switch on.
 */
#include "command.h"

#include <sstream>
#include <utility>

#include "tool_support/parse_number.h"

namespace vistorel_cli {
namespace {

using tool_support::ParseNumber;

Command Bad(std::string error) {
  Command command;
  command.kind = Command::Kind::kBad;
  command.error = std::move(error);
  return command;
}

}  // namespace

Command ParseCommand(std::string_view line) {
  std::istringstream words{std::string(line)};
  std::string name;
  words >> name;
  Command command;
  if (name.empty()) return command;
  std::string first, second, extra;
  if (name == "quit") {
    command.kind = Command::Kind::kQuit;
  } else if (name == "control") {
    command.kind = Command::Kind::kControl;
    words >> command.user;
    // Takes the rest of the line so that a password may contain spaces: "control anna my pass"
    // gives user "anna" and password "my pass". Spaces before it are skipped, those at the end
    // kept.
    if (!command.user.empty()) std::getline(words >> std::ws, command.password);
  } else if (name == "click" || name == "dblclick") {
    words >> first >> second >> extra;
    // The third read exists to catch surplus words, so "click 1 2 3" is refused instead of quietly
    // cut short.
    if (second.empty() || !extra.empty()) return Bad(name + " needs two numbers: " + name + " X Y");
    long long x = 0, y = 0;
    if (!ParseNumber(first, -32768, 65535, &x) || !ParseNumber(second, -32768, 65535, &y))
      return Bad(name + ": X and Y are whole numbers from -32768 to 65535, not \"" + first + " " + second + "\"");
    command.kind = name == "click" ? Command::Kind::kClick : Command::Kind::kDoubleClick;
    command.x = static_cast<int32_t>(x);
    command.y = static_cast<int32_t>(y);
  } else if (name == "key") {
    words >> first >> extra;
    if (first.empty() || !extra.empty()) return Bad("key needs one virtual-key code: key VK");
    long long key = 0;
    if (!ParseNumber(first, 0, 65535, &key))
      return Bad("key: the virtual-key code is a number from 0 to 65535, not \"" + first + "\"");
    command.kind = Command::Kind::kKey;
    command.key = static_cast<uint32_t>(key);
  } else if (name == "snapshot") {
    words >> command.file >> extra;
    if (command.file.empty() || !extra.empty()) return Bad("snapshot needs one file name: snapshot FILE.png");
    command.kind = Command::Kind::kSnapshot;
  } else {
    return Bad("unknown command: " + name + " (quit, control, click, dblclick, key, snapshot)");
  }
  return command;
}

}  // namespace vistorel_cli
