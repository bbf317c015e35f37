// Child processes through CreateProcessW. The child's standard output is a named pipe
// whose end in this process reads overlapped, so that a line can be waited for with a
// time-out; its standard input is an anonymous pipe.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwctype>
#include <mutex>

#include "platform/process.h"
#include "platform/text.h"
#include "platform/time.h"

namespace platform {
namespace {

constexpr DWORD kKilledStatus = 128 + 9;
constexpr DWORD kTerminatedStatus = 128 + 15;
constexpr DWORD kReadChunk = 4096;

std::wstring Wide(std::string_view narrow) {
  std::u16string wide = NarrowToUtf16(narrow);
  return std::wstring(wide.begin(), wide.end());
}

// Quotes one argument so that the C runtime's command-line split gives it back as it
// was: backslashes are literal unless they precede a quote, where they are doubled.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t character : argument) {
    if (character == L'\\') {
      ++backslashes;
      continue;
    }
    if (character == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += character;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

bool SameName(std::wstring_view left, std::wstring_view right) {
  return left.size() == right.size() &&
         std::equal(left.begin(), left.end(), right.begin(),
                    [](wchar_t a, wchar_t b) { return std::towupper(a) == std::towupper(b); });
}

// The parent's environment with `extra` replacing variables of the same name (names are
// case-insensitive on Windows), as a block of terminated texts ending in an empty one.
std::wstring EnvironmentBlock(const ChildProcess::Environment& extra) {
  std::vector<std::pair<std::wstring, std::wstring>> added;
  for (const auto& [name, value] : extra) added.emplace_back(Wide(name), Wide(value));
  std::wstring block;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      std::wstring_view item(entry);
      // Names of the hidden per-drive variables ("=C:=C:\\dir") begin with '='.
      std::size_t equals = item.find(L'=', 1);
      std::wstring_view name = item.substr(0, equals);
      bool replaced = std::any_of(added.begin(), added.end(),
                                  [&](const auto& variable) { return SameName(variable.first, name); });
      if (!replaced) {
        block.append(item);
        block += L'\0';
      }
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const auto& [name, value] : added) {
    block += name + L"=" + value;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// Only one child is being started at a time, so that no other child inherits the pipe
// ends meant for this one (where the handle list below is not honoured).
std::mutex& SpawnLock() {
  static std::mutex lock;
  return lock;
}

void CloseIfOpen(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

}  // namespace

struct ChildProcess::State {
  HANDLE process = nullptr;
  DWORD id = 0;
  HANDLE input = nullptr;   // write end of the child's standard input
  HANDLE output = nullptr;  // read end of its standard output, overlapped
  HANDLE readDone = nullptr;
  OVERLAPPED overlapped{};
  char buffer[kReadChunk];
  bool readPending = false;
  bool outputEnded = false;
  bool reaped = false;
  int status = 0;

  ~State() {
    if (readPending) {
      // The system writes into `buffer` until the read is over.
      CancelIoEx(output, &overlapped);
      DWORD count = 0;
      GetOverlappedResult(output, &overlapped, &count, TRUE);
    }
    CloseIfOpen(input);
    CloseIfOpen(output);
    CloseIfOpen(readDone);
    CloseIfOpen(process);
  }
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

int ChildProcess::id() const { return static_cast<int>(state_->id); }

std::unique_ptr<ChildProcess> ChildProcess::Spawn(const std::vector<std::string>& argv,
                                                  const Environment& extra) {
  if (argv.empty()) return nullptr;
  std::wstring commandLine;
  for (const std::string& argument : argv) AppendQuoted(commandLine, Wide(argument));
  std::wstring environment = EnvironmentBlock(extra);

  auto state = std::make_unique<State>();
  state->readDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (state->readDone == nullptr) return nullptr;

  std::lock_guard hold(SpawnLock());
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE childInput = nullptr;
  HANDLE childOutput = nullptr;
  HANDLE childError = nullptr;
  auto closeChildEnds = [&] {
    CloseIfOpen(childInput);
    CloseIfOpen(childOutput);
    CloseIfOpen(childError);
  };

  if (!CreatePipe(&childInput, &state->input, &inheritable, 0)) return nullptr;
  SetHandleInformation(state->input, HANDLE_FLAG_INHERIT, 0);

  static std::atomic<uint32_t> pipeNumber{0};
  const std::wstring pipeName = L"\\\\.\\pipe\\recorder-link-child-" + std::to_wstring(GetCurrentProcessId()) +
                                L"-" + std::to_wstring(pipeNumber.fetch_add(1));
  state->output = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, kReadChunk, kReadChunk, 0, nullptr);
  if (state->output == INVALID_HANDLE_VALUE) {
    state->output = nullptr;
    closeChildEnds();
    return nullptr;
  }
  childOutput = CreateFileW(pipeName.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, 0, nullptr);
  if (childOutput == INVALID_HANDLE_VALUE) {
    childOutput = nullptr;
    closeChildEnds();
    return nullptr;
  }
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE) {
    DuplicateHandle(GetCurrentProcess(), error, GetCurrentProcess(), &childError, 0, TRUE, DUPLICATE_SAME_ACCESS);
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = childInput;
  startup.StartupInfo.hStdOutput = childOutput;
  startup.StartupInfo.hStdError = childError;
  // The child inherits these three handles and no other inheritable one of this
  // process (its sockets above all).
  HANDLE inherited[3] = {childInput, childOutput, childError};
  const DWORD inheritedCount = childError != nullptr ? 3 : 2;
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<char> listStorage(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStorage.data());
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  bool listReady = listSize != 0 && InitializeProcThreadAttributeList(list, 1, 0, &listSize) &&
                   UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                             inheritedCount * sizeof(HANDLE), nullptr, nullptr);
  if (listReady) {
    startup.lpAttributeList = list;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  } else {
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
  }

  PROCESS_INFORMATION started{};
  const BOOL created = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags,
                                      environment.data(), nullptr, &startup.StartupInfo, &started);
  if (listReady) DeleteProcThreadAttributeList(list);
  closeChildEnds();
  if (!created) return nullptr;
  CloseHandle(started.hThread);
  state->process = started.hProcess;
  state->id = started.dwProcessId;
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

ChildProcess::~ChildProcess() {
  if (!state_->reaped) {
    Kill();
    int status = 0;
    Wait(INFINITE, &status);
  }
}

bool ChildProcess::ReadLine(std::string* line, uint32_t timeoutMs) {
  State& state = *state_;
  const uint64_t deadline = TickCount64() + timeoutMs;
  for (;;) {
    std::size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::size_t end = newline > 0 && pending_[newline - 1] == '\r' ? newline - 1 : newline;
      *line = pending_.substr(0, end);
      pending_.erase(0, newline + 1);
      return true;
    }
    if (state.outputEnded) {
      if (pending_.empty()) return false;
      *line = std::move(pending_);
      pending_.clear();
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return true;
    }
    if (!state.readPending) {
      ResetEvent(state.readDone);
      state.overlapped = OVERLAPPED{};
      state.overlapped.hEvent = state.readDone;
      if (!ReadFile(state.output, state.buffer, kReadChunk, nullptr, &state.overlapped) &&
          GetLastError() != ERROR_IO_PENDING) {
        state.outputEnded = true;  // the child closed its output (ERROR_BROKEN_PIPE)
        continue;
      }
      state.readPending = true;
    }
    const uint64_t now = TickCount64();
    const DWORD wait = now >= deadline ? 0 : static_cast<DWORD>(std::min<uint64_t>(deadline - now, INFINITE - 1));
    // A read that is still running when the time is up stays pending for the next call.
    if (WaitForSingleObject(state.readDone, wait) != WAIT_OBJECT_0) return false;
    DWORD count = 0;
    state.readPending = false;
    if (!GetOverlappedResult(state.output, &state.overlapped, &count, FALSE)) {
      state.outputEnded = true;
      continue;
    }
    pending_.append(state.buffer, count);
  }
}

bool ChildProcess::Write(std::string_view text) {
  if (state_->input == nullptr) return false;
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
    if (!WriteFile(state_->input, text.data(), chunk, &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

void ChildProcess::CloseInput() { CloseIfOpen(state_->input); }

void ChildProcess::Kill() {
  if (!state_->reaped) TerminateProcess(state_->process, kKilledStatus);
}

void ChildProcess::Terminate() {
  if (!state_->reaped) TerminateProcess(state_->process, kTerminatedStatus);
}

bool ChildProcess::Wait(uint32_t timeoutMs, int* exitStatus) {
  if (!state_->reaped) {
    if (WaitForSingleObject(state_->process, timeoutMs) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    if (!GetExitCodeProcess(state_->process, &code)) return false;
    state_->reaped = true;
    state_->status = static_cast<int>(code);
  }
  *exitStatus = state_->status;
  return true;
}

std::string CurrentExecutablePath() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      return Utf16ToNarrow(std::u16string_view(reinterpret_cast<const char16_t*>(path.data()), length));
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

long ResidentKilobytes() { return 0; }
long PeakResidentKilobytes() { return 0; }

bool SetEnvironmentValue(const std::string& name, const char* value) {
  // The C runtime keeps its own copy for getenv; the system's copy is what children get.
  const std::string assignment = name + "=" + (value != nullptr ? value : "");
  if (_putenv(assignment.c_str()) != 0) return false;
  const std::wstring wideName = Wide(name);
  const std::wstring wideValue = Wide(value != nullptr ? value : "");
  return SetEnvironmentVariableW(wideName.c_str(), value != nullptr ? wideValue.c_str() : nullptr) != FALSE;
}

}  // namespace platform
