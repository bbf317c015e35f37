#pragma once
// What quorell-list and quorell-host share: their command line, the polling of the
// library the way a host program does it, and the printed list. The two differ only in
// how they reach the four exported functions.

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
  long long waitSeconds = 15;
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
// --help, 2 for bad usage).
int ParseOptions(int argc, char** argv, const Program& program, Options* options);

// Initialises the library, polls it, prints what it lists and uninitialises it. Returns
// the exit status: 0 when at least one recorder was listed (with details: when that
// recorder was found), 1 otherwise.
int ListRecorders(const Program& program, const Options& options, const Exports& exports);

}  // namespace quorell_list
