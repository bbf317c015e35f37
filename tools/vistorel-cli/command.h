#pragma once
// One line of vistorel-cli's standard input, read into a command or into the words that
// say what is wrong with it: a known command with bad arguments is not "unknown".

#include <cstdint>
#include <string>
#include <string_view>

namespace vistorel_cli {

struct Command {
  enum class Kind { kNone, kQuit, kControl, kClick, kDoubleClick, kKey, kSnapshot, kBad };
  Kind kind = Kind::kNone;
  int32_t x = 0, y = 0;
  uint32_t key = 0;
  std::string user;      // kControl: the user name to type, when one is given
  std::string password;  // kControl: the rest of the line after the user name
  std::string file;      // kSnapshot
  std::string error;     // kBad: what is wrong, for the user
};

// An empty or blank line gives kNone.
Command ParseCommand(std::string_view line);

}  // namespace vistorel_cli
