/*
 * ParseCommand turns one line of text into a Command, whose kind tells which of the other fields
 * carry the arguments. A line it cannot use comes back as kBad with a message in error, so a
 * caller checks kind before it reads anything else. The tests cover the well-formed lines first
 * and then the wording of each refusal.
 */
#include <gtest/gtest.h>

#include "command.h"

namespace {

using vistorel_cli::Command;
using vistorel_cli::ParseCommand;

TEST(CliCommand, WellFormedLinesGiveTheirCommand) {
  EXPECT_EQ(ParseCommand("").kind, Command::Kind::kNone);
  EXPECT_EQ(ParseCommand("   ").kind, Command::Kind::kNone);
  EXPECT_EQ(ParseCommand("quit").kind, Command::Kind::kQuit);
  Command click = ParseCommand("click 10 -20");
  EXPECT_EQ(click.kind, Command::Kind::kClick);
  EXPECT_EQ(click.x, 10);
  EXPECT_EQ(click.y, -20);
  EXPECT_EQ(ParseCommand("dblclick 1 2").kind, Command::Kind::kDoubleClick);
  Command key = ParseCommand("key 13");
  EXPECT_EQ(key.kind, Command::Kind::kKey);
  EXPECT_EQ(key.key, 13u);
  // Only the first word after the command is the user; the rest of the line is the password, so
  // its spaces survive.
  Command control = ParseCommand("control admin pass with spaces");
  EXPECT_EQ(control.kind, Command::Kind::kControl);
  EXPECT_EQ(control.user, "admin");
  EXPECT_EQ(control.password, "pass with spaces");
  EXPECT_EQ(ParseCommand("snapshot a.png").file, "a.png");
}

TEST(CliCommand, BadArgumentsAreNamedNotCalledUnknown) {
  struct Case {
    const char* line;
    const char* error;
  };
  // A wrong count and a wrong value get different messages: "click 5" lacks a number and is shown
  // the usage, while "click a b" has two arguments and gets them quoted back with the allowed
  // range.
  const Case cases[] = {
      {"click", "click needs two numbers: click X Y"},
      {"click 5", "click needs two numbers: click X Y"},
      {"click 1 2 3", "click needs two numbers: click X Y"},
      {"click a b", "click: X and Y are whole numbers from -32768 to 65535, not \"a b\""},
      {"dblclick 1 70000", "dblclick: X and Y are whole numbers from -32768 to 65535, not \"1 70000\""},
      {"key", "key needs one virtual-key code: key VK"},
      {"key 999999", "key: the virtual-key code is a number from 0 to 65535, not \"999999\""},
      {"key -1", "key: the virtual-key code is a number from 0 to 65535, not \"-1\""},
      {"snapshot", "snapshot needs one file name: snapshot FILE.png"},
      {"jump 1", "unknown command: jump (quit, control, click, dblclick, key, snapshot)"},
  };
  for (const Case& c : cases) {
    Command command = ParseCommand(c.line);
    EXPECT_EQ(command.kind, Command::Kind::kBad) << c.line;
    EXPECT_EQ(command.error, c.error) << c.line;
  }
}

}  // namespace
