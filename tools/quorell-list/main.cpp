// quorell-list: lists the recorders on the network the way a host program does, through
// the four exported functions of the peer services library and nothing else.

#include "listing.h"

int main(int argc, char** argv) {
  const quorell_list::Program program{"quorell-list", "Finds the recorders on the network through the peer services library.",
                                      false, nullptr};
  quorell_list::Options options;
  if (int status = quorell_list::ParseOptions(argc, argv, program, &options); status >= 0) return status;
  const quorell_list::Exports exports{&InitializePeerDLL, &GetPeerList, &getRecorderDetails, &UnInitializePeerDLL};
  return quorell_list::ListRecorders(program, options, exports);
}
