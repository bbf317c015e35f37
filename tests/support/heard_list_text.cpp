#include "heard_list_text.h"

#include <algorithm>
#include <vector>

#include "peer_engine/p2p_engine.h"
#include "platform/socket.h"

namespace engine_report {

std::string HeardListText(peer_engine::CP2PEngine& engine, uint32_t* count) {
  namespace net = platform::net;
  std::vector<uint32_t> addresses;
  peer_engine::HeardPeerNode* list = nullptr;
  uint32_t heard = 0;
  if (engine.GetHeardPeers(&list, &heard)) {
    for (auto* node = list; node != nullptr; node = node->next) {
      if (node->record) addresses.push_back(node->record->Details().Address);
    }
    delete list;
  }
  std::sort(addresses.begin(), addresses.end(),
            [](uint32_t a, uint32_t b) { return net::NetworkToHost32(a) < net::NetworkToHost32(b); });
  std::string text;
  for (uint32_t address : addresses) text += (text.empty() ? "" : ",") + net::FormatAddress(address);
  if (count != nullptr) *count = static_cast<uint32_t>(addresses.size());
  return text;
}

}  // namespace engine_report
