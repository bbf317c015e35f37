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
  // On Windows the arguments are quoted so that the child's C runtime splits them back
  // into exactly `argv`.
  static std::unique_ptr<ChildProcess> Spawn(const std::vector<std::string>& argv,
                                             const Environment& extra = {});
  // Kills the child if it still runs and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // One line of the child's standard output without its newline (a carriage return
  // before it, as Windows programs write, is dropped too); false at the end of the
  // output or when `timeoutMs` passes first.
  bool ReadLine(std::string* line, uint32_t timeoutMs);
  // Writes to the child's standard input; false when it is closed.
  bool Write(std::string_view text);
  void CloseInput();

  // Ends the child at once, without letting it clean up (its status is then 128 + 9).
  void Kill();
  // Asks the child to end (SIGTERM on POSIX; a console program on Windows has no such
  // request, and there it ends at once with the status 128 + 15).
  void Terminate();
  // True and the exit status (128 + signal when killed) once the child has ended.
  bool Wait(uint32_t timeoutMs, int* exitStatus);

  // The system's process id.
  int id() const;

  struct State;  // backend data: the process and pipe handles

 private:
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  std::string pending_;
};

// The path of the running program, for a test that starts another copy of itself.
std::string CurrentExecutablePath();

// The system's id of the running process, for names that must differ between processes.
uint32_t CurrentProcessId();

// This process's resident size and the peak of it so far, in kilobytes, as the system
// reports them; 0 where it reports none (Windows here).
long ResidentKilobytes();
long PeakResidentKilobytes();

// Sets a variable of this process's environment, or removes it when `value` is null, so
// that getenv and the children started afterwards see the change. False on failure.
bool SetEnvironmentValue(const std::string& name, const char* value);

}  // namespace platform
