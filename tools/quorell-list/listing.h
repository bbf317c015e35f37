#pragma once
// What quorell-list and quorell-host share: their command line, the polling of the
// library the way a host program does it, and the printed list. The two differ only in
// how they reach the four exported functions.

#include <cstdint>
#include <string>

#include "quorell.h"

namespace quorell_list {

// The four exports: linked in, or found by name in a library loaded at run time.
struct Exports {
  InitializePeerDLLFunction initialize = nullptr;
  GetPeerListFunction getPeerList = nullptr;
  getRecorderDetailsFunction getRecorderDetails = nullptr;
  UnInitializePeerDLLFunction uninitialize = nullptr;
};

struct Options {
  std::string address;
  long long instance = 1;
  long long waitMs = -1;  // --wait in milliseconds; -1 when not given
  bool once = false;
  bool withDetails = false;
  std::string details;
  bool json = false;
  std::string library;  // quorell-host: the library to load; empty for its default
};

// What a program adds to the common options.
struct Program {
  const char* name;
  const char* summary;
  bool loadsLibrary;  // accepts --library PATH
  const char* defaultLibrary;
};

// Parses the command line into `options`: -1 to go on, or the exit status (0 after
// --help or --version, 64 for bad usage).
int ParseOptions(int argc, char** argv, const Program& program, Options* options);

// When polling ends. Discovery cannot be final early: the protocol's own waits (listening
// before the first announcement, the arbitrator's wake-ups, its pause after a settled
// pass) put agreement at 14 to 24 s on a small network and later under load. So the list
// counts as settled only once it holds a recorder, the floor has passed and it has not
// changed for the quiet period; the limit ends the wait in any case.
struct WaitPlan {
  uint64_t limitMs;
  uint64_t floorMs;
  uint64_t quietMs;
};

// The plan of a command line: by default the floor of the slowest agreement and a limit
// well above it; --wait caps the limit; --once is the single look of earlier versions
// (no floor, 15 s unless --wait says otherwise).
WaitPlan PlanFor(const Options& options);

enum class WaitVerdict { kGoOn, kSettled, kLimitReached };

// Follows the list from poll to poll and says when to stop.
class ListWatch {
 public:
  explicit ListWatch(WaitPlan plan) : plan_(plan) {}
  // `list`: a text that differs whenever the list does; empty for no recorder.
  WaitVerdict Observe(uint64_t elapsedMs, const std::string& list);

 private:
  WaitPlan plan_;
  std::string last_;
  uint64_t lastChangeMs_ = 0;
};

// Why the engine of `instance` cannot start here: "TCP port 8955 is in use" when another
// program holds its TCP port (or "UDP port 8956" its UDP port), bound the way the engine
// binds them; empty when both are free.
std::string PortsInUse(long long instance);

// The list as quorell-list prints it with --json: an array with one recorder's object a
// line (name, address, serial, firmware, flag), the texts turned from the host's narrow
// text into UTF-8.
std::string ListAsJson(const PeerEntry* entries, int32_t count);
// --details with --json: {"address": ..., "flag": N} on one line, without a newline.
std::string DetailsAsJson(const std::string& address, uint8_t flag);

// Initialises the library, polls it, prints what it lists and uninitialises it. Returns
// the exit status: 0 when at least one recorder was listed (with details: when that
// recorder was found), 1 otherwise.
int ListRecorders(const Program& program, const Options& options, const Exports& exports);

}  // namespace quorell_list
