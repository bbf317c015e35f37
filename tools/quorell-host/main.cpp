// quorell-host: a host program that loads the peer services library at run time, finds
// its four functions by name and lists the recorders as quorell-list does. It is how a
// program that was not built with the library uses it.

#include <cstdio>
#include <string>

#include "listing.h"
#include "platform/library.h"

int main(int argc, char** argv) {
  const quorell_list::Program program{
      "quorell-host", "Loads the peer services library, finds its four functions and lists the recorders.", true,
      RL_QUORELL_LIBRARY_NAME};
  quorell_list::Options options;
  if (int status = quorell_list::ParseOptions(argc, argv, program, &options); status >= 0) return status;
  const std::string path = options.library.empty() ? RL_QUORELL_LIBRARY_NAME : options.library;

  std::string error;
  auto library = platform::SharedLibrary::Load(path, &error);
  if (library == nullptr) {
    std::fprintf(stderr, "quorell-host: %s\n", error.c_str());
    return 3;
  }
  quorell_list::Exports exports;
  exports.initialize = library->Find<InitializePeerDLLFunction>("InitializePeerDLL");
  exports.getPeerList = library->Find<GetPeerListFunction>("GetPeerList");
  exports.getRecorderDetails = library->Find<getRecorderDetailsFunction>("getRecorderDetails");
  exports.uninitialize = library->Find<UnInitializePeerDLLFunction>("UnInitializePeerDLL");
  if (exports.initialize == nullptr || exports.getPeerList == nullptr || exports.getRecorderDetails == nullptr ||
      exports.uninitialize == nullptr) {
    std::fprintf(stderr, "quorell-host: %s lacks one of the four functions\n", path.c_str());
    return 3;
  }
  return quorell_list::ListRecorders(program, options, exports);
}
