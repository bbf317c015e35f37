#pragma once
// Child processes for tools and tests: start a program with pipes on its standard input
// and output, read its lines with a time-out, stop it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class ChildProcess {
 public:
  using Environment = std::vector<std::pair<std::string, std::string>>;

  // Starts argv[0] (searched on PATH when it has no slash) with the parent's
  // environment plus `extra`. Standard error is inherited. Null when it cannot start.
  static std::unique_ptr<ChildProcess> Spawn(const std::vector<std::string>& argv,
                                             const Environment& extra = {});
  // Kills the child if it still runs and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // One line of the child's standard output without its newline; false at the end of
  // the output or when `timeoutMs` passes first.
  bool ReadLine(std::string* line, uint32_t timeoutMs);
  // Writes to the child's standard input; false when it is closed.
  bool Write(std::string_view text);
  void CloseInput();

  // Ends the child at once, without letting it clean up.
  void Kill();
  // Asks the child to end (SIGTERM on POSIX).
  void Terminate();
  // True and the exit status (128 + signal when killed) once the child has ended.
  bool Wait(uint32_t timeoutMs, int* exitStatus);

  int id() const { return id_; }

 private:
  ChildProcess(int id, int input, int output) : id_(id), input_(input), output_(output) {}
  int id_;
  int input_;
  int output_;
  bool reaped_ = false;
  int status_ = 0;
  std::string pending_;
};

// The path of the running program, for a test that starts another copy of itself.
std::string CurrentExecutablePath();

}  // namespace platform
