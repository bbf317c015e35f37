#pragma once
// Trace lines: printf-style diagnostics that cost next to nothing while tracing is off
// (the default). A channel is switched on by an environment setting that names where
// its lines go:
//   RL_TRACE=stderr | FILE          every channel
//   RL_TRACE_<CHANNEL>=stderr | FILE one channel, e.g. RL_TRACE_QUORELL=/tmp/q.log
// Each line carries a timestamp, the thread and the channel. Never pass a password or a
// key to a trace line.

#include <atomic>
#include <cstdarg>

namespace platform {

enum class TraceChannel { kPlatform, kVistorel, kQuorell, kSecureChannel, kTools, kCount };

namespace detail {
// 0 unknown yet, 1 off, 2 on; read once per channel.
extern std::atomic<int> traceState[static_cast<int>(TraceChannel::kCount)];
bool TraceEnabledSlow(TraceChannel channel);
}  // namespace detail

inline bool TraceEnabled(TraceChannel channel) {
  int state = detail::traceState[static_cast<int>(channel)].load(std::memory_order_relaxed);
  if (state == 0) return detail::TraceEnabledSlow(channel);
  return state == 2;
}

void TraceLineV(TraceChannel channel, const char* format, va_list arguments)
    __attribute__((format(printf, 2, 0)));
void TraceLine(TraceChannel channel, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Re-reads the settings (tests switch tracing on and off).
void ResetTraceSettings();

// A short label printed beside the thread number on this thread's lines, so that the
// lines of several engines in one process can be told apart; empty clears it. Longer
// labels are cut to 31 bytes.
void SetThreadTraceTag(const char* tag);

}  // namespace platform

// The check comes first so that arguments are not even evaluated while tracing is off.
#define RL_TRACE(channel, ...)                                    \
  do {                                                            \
    if (::platform::TraceEnabled(channel)) ::platform::TraceLine(channel, __VA_ARGS__); \
  } while (0)
