/*
 * Writes trace lines for each channel to a stream chosen by environment variables.
 * TraceEnabledSlow reads the variables, opens the target and stores the answer, which then holds
 * until ResetTraceSettings closes the files and forgets it. One mutex guards the sinks, the
 * opening and the writing, so lines from different threads do not mix.
 */
#include "platform/trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/thread.h"
#include "platform/time.h"

namespace platform {
namespace detail {
// 0 means not decided yet, 1 off and 2 on.
std::atomic<int> traceState[static_cast<int>(TraceChannel::kCount)];
}  // namespace detail

namespace {

// Indexed by TraceChannel, so the order must match the enum.
const char* const kChannelNames[] = {"PLATFORM", "VISTOREL", "QUORELL", "SECURE_CHANNEL", "TOOLS"};

struct Sink {
  std::FILE* file = nullptr;
  bool owned = false;
  std::string target;
};

std::mutex sinkMutex;
Sink sinks[static_cast<int>(TraceChannel::kCount)];

// Files opened by path are shared between channels that name the same path.
std::FILE* OpenTarget(const std::string& target, bool* owned) {
  *owned = false;
  // The caller must hold sinkMutex, as the sinks are searched below. The standard streams are not
  // owned, so a reset leaves them open.
  if (target == "stderr" || target == "1" || target == "on") return stderr;
  if (target == "stdout") return stdout;
  for (const Sink& sink : sinks) {
    if (sink.file != nullptr && sink.target == target) return sink.file;
  }
  std::FILE* file = std::fopen(target.c_str(), "a");
  if (file != nullptr) {
    std::setvbuf(file, nullptr, _IOLBF, 0);
    *owned = true;
  }
  return file;
}

}  // namespace

bool detail::TraceEnabledSlow(TraceChannel channel) {
  std::lock_guard lock(sinkMutex);
  int index = static_cast<int>(channel);
  // Another thread may have decided while this one waited for the lock.
  int state = traceState[index].load();
  if (state != 0) return state == 2;
  std::string variable = std::string("RL_TRACE_") + kChannelNames[index];
  const char* target = std::getenv(variable.c_str());
  // RL_TRACE applies only if the channel's own variable is unset or empty, so a channel set to 0
  // stays off even when RL_TRACE names a target.
  if (target == nullptr || *target == '\0') target = std::getenv("RL_TRACE");
  bool on = false;
  if (target != nullptr && *target != '\0' && std::strcmp(target, "0") != 0 &&
      std::strcmp(target, "off") != 0) {
    bool owned = false;
    std::FILE* file = OpenTarget(target, &owned);
    if (file != nullptr) {
      sinks[index] = Sink{file, owned, target};
      on = true;
    }
  }
  // A target that cannot be opened counts as off and is not tried again until a reset.
  traceState[index].store(on ? 2 : 1);
  return on;
}

namespace {
thread_local char threadTag[32] = "";
}

// A longer tag is cut to 31 characters; null clears it.
void SetThreadTraceTag(const char* tag) {
  std::snprintf(threadTag, sizeof threadTag, "%s", tag == nullptr ? "" : tag);
}

void TraceLineV(TraceChannel channel, const char* format, va_list arguments) {
  if (!TraceEnabled(channel)) return;
  char message[1024];
  std::vsnprintf(message, sizeof message, format, arguments);
  size_t length = std::strlen(message);
  while (length > 0 && (message[length - 1] == '\n' || message[length - 1] == '\r')) {
    message[--length] = '\0';
  }
  LocalTime now = CurrentLocalTime();
  int index = static_cast<int>(channel);
  std::lock_guard lock(sinkMutex);
  // A reset may have cleared the sink between the check at the top and taking the lock.
  if (sinks[index].file == nullptr) return;
  std::fprintf(sinks[index].file, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%u%s%s] %s: %s\n", now.year,
               now.month, now.day, now.hour, now.minute, now.second, now.millisecond,
               CurrentThreadId(), threadTag[0] != '\0' ? " " : "", threadTag, kChannelNames[index], message);
  // One write per line: several processes may append to one file, and a line must not be
  // lost when the process dies.
  std::fflush(sinks[index].file);
}

void TraceLine(TraceChannel channel, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  TraceLineV(channel, format, arguments);
  va_end(arguments);
}

void ResetTraceSettings() {
  std::lock_guard lock(sinkMutex);
  for (int index = 0; index < static_cast<int>(TraceChannel::kCount); ++index) {
    Sink& sink = sinks[index];
    // Channels that name the same file share the one that opened it.
    if (sink.owned && sink.file != nullptr) std::fclose(sink.file);
    sink = Sink{};
    detail::traceState[index].store(0);
  }
}

}  // namespace platform
