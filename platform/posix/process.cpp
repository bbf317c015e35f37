/*
 * Runs a child process with its standard input and output joined to the parent by two pipes, and
 * answers a few questions about the current process. Spawn builds the pipes, arguments and
 * environment and starts the child; Write and ReadLine then use the parent's ends, and Wait
 * collects the exit status. The reaped flag ties the rest together: once Wait has collected the
 * child, Kill and Terminate send nothing and later waits return the stored status. Destroying the
 * object kills and collects a child that was not reaped, then closes the pipe ends.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "platform/time.h"

extern char** environ;

namespace platform {

// A descriptor of -1 means that end is closed. `status` has a meaning only once `reaped` is true.
struct ChildProcess::State {
  pid_t id = -1;
  int input = -1;
  int output = -1;
  bool reaped = false;
  int status = 0;
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

int ChildProcess::id() const { return state_->id; }

// A program that cannot be executed does not make this return null: the fork has already
// succeeded, so the failure shows later as exit status 127 from Wait.
std::unique_ptr<ChildProcess> ChildProcess::Spawn(const std::vector<std::string>& argv,
                                                  const Environment& extra) {
  if (argv.empty()) return nullptr;
  int toChild[2];
  int fromChild[2];
  // Close-on-exec keeps the parent's pipe ends out of the executed program. The dup2 copies on
  // descriptors 0 and 1 do not carry the flag, so they survive the exec.
  if (::pipe2(toChild, O_CLOEXEC) != 0) return nullptr;
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return nullptr;
  }
  // Everything the child needs is prepared before fork, so the child only calls
  // async-signal-safe functions.
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  std::vector<std::string> environmentText;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view item(*entry);
    bool replaced = false;
    for (const auto& [name, value] : extra) {
      // The '=' must follow the name directly: an extra "PATH" replaces "PATH=/bin" but not
      // "PATHEXT=x", whose character at index 4 is 'E'.
      if (item.size() > name.size() && item.substr(0, name.size()) == name && item[name.size()] == '=') {
        replaced = true;
      }
    }
    if (!replaced) environmentText.emplace_back(item);
  }
  for (const auto& [name, value] : extra) environmentText.push_back(name + "=" + value);
  std::vector<char*> environment;
  // These pointers aim into the strings of environmentText, which must not grow or change from
  // here until the exec.
  for (std::string& item : environmentText) environment.push_back(item.data());
  environment.push_back(nullptr);

  pid_t child = ::fork();
  if (child < 0) {
    for (int descriptor : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(descriptor);
    return nullptr;
  }
  if (child == 0) {
    ::dup2(toChild[0], STDIN_FILENO);
    ::dup2(fromChild[1], STDOUT_FILENO);
    ::execvpe(arguments[0], arguments.data(), environment.data());
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  auto state = std::make_unique<State>();
  state->id = child;
  state->input = toChild[1];
  state->output = fromChild[0];
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

ChildProcess::~ChildProcess() {
  if (!state_->reaped) {
    Kill();
    int status = 0;
    Wait(0xFFFFFFFFu, &status);
  }
  if (state_->input >= 0) ::close(state_->input);
  if (state_->output >= 0) ::close(state_->output);
}

// Returns a buffered line even with a time-out of 0; the deadline only limits the wait for more
// output.
bool ChildProcess::ReadLine(std::string* line, uint32_t timeoutMs) {
  uint64_t deadline = TickCount64() + timeoutMs;
  for (;;) {
    size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      // A carriage return before the newline is dropped: for "ok\r\n" newline is 3 and end is 2,
      // and four characters leave the buffer.
      std::size_t end = newline > 0 && pending_[newline - 1] == '\r' ? newline - 1 : newline;
      *line = pending_.substr(0, end);
      pending_.erase(0, newline + 1);
      return true;
    }
    if (state_->output < 0) return false;
    uint64_t now = TickCount64();
    if (now >= deadline) return false;
    pollfd fd{state_->output, POLLIN, 0};
    int ready = ::poll(&fd, 1, static_cast<int>(std::min<uint64_t>(deadline - now, INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[4096];
    ssize_t count = ::read(state_->output, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    // At end of output or on a read error, an unfinished last line is still handed out once; later
    // calls return false.
    if (count <= 0) {
      ::close(state_->output);
      state_->output = -1;
      if (!pending_.empty()) {
        *line = std::move(pending_);
        pending_.clear();
        return true;
      }
      return false;
    }
    pending_.append(buffer, static_cast<size_t>(count));
  }
}

bool ChildProcess::Write(std::string_view text) {
  if (state_->input < 0) return false;
  // A child that closed its input must not kill the parent with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  while (!text.empty()) {
    ssize_t count = ::write(state_->input, text.data(), text.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    // A pipe may accept only part of the text, so the rest goes round again. On failure some of it
    // may already be written.
    text.remove_prefix(static_cast<size_t>(count));
  }
  return true;
}

// Closing the pipe lets the child see end of input; the -1 keeps the destructor from closing the
// descriptor twice.
void ChildProcess::CloseInput() {
  if (state_->input >= 0) ::close(state_->input);
  state_->input = -1;
}

void ChildProcess::Kill() {
  // After reaping, the system may give the same id to another process, so no signal may be sent to
  // it.
  if (!state_->reaped) ::kill(state_->id, SIGKILL);
}

void ChildProcess::Terminate() {
  if (!state_->reaped) ::kill(state_->id, SIGTERM);
}

bool ChildProcess::Wait(uint32_t timeoutMs, int* exitStatus) {
  uint64_t deadline = TickCount64() + (timeoutMs == 0xFFFFFFFFu ? 0 : timeoutMs);
  while (!state_->reaped) {
    int status = 0;
    pid_t done = ::waitpid(state_->id, &status, timeoutMs == 0xFFFFFFFFu ? 0 : WNOHANG);
    if (done == state_->id) {
      state_->reaped = true;
      // Death by signal follows the shell's convention: SIGKILL, number 9, gives 137.
      state_->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (done < 0 && errno != EINTR) return false;
    if (timeoutMs != 0xFFFFFFFFu && TickCount64() >= deadline) return false;
    // Child exit has no waitable descriptor here; a short pause keeps this bounded
    // without spinning.
    Sleep(5);
  }
  *exitStatus = state_->status;
  return true;
}

std::string CurrentExecutablePath() {
  char path[PATH_MAX] = {};
  // readlink adds no terminator, so the returned length sets the end of the string.
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

namespace {

// A figure of /proc/self/status in kilobytes ("VmRSS:", "VmHWM:"); 0 where there is none.
long StatusKilobytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == field) {
      long kilobytes = 0;
      status >> kilobytes;
      return kilobytes;
    }
  }
  return 0;
}

}  // namespace

long ResidentKilobytes() { return StatusKilobytes("VmRSS:"); }
long PeakResidentKilobytes() { return StatusKilobytes("VmHWM:"); }

bool SetEnvironmentValue(const std::string& name, const char* value) {
  // A null value removes the variable; otherwise the 1 makes setenv overwrite an existing one.
  return (value != nullptr ? ::setenv(name.c_str(), value, 1) : ::unsetenv(name.c_str())) == 0;
}

}  // namespace platform
