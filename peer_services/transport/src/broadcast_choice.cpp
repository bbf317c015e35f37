/*
 * Picks a broadcast destination from the interface table: the row holding the preferred address if
 * there is one, else the first row whose address is neither zero nor loopback.
 */
#include "peer_transport/broadcast_choice.h"

namespace peer_transport {

namespace net = platform::net;

std::optional<uint32_t> ChooseBroadcastDestination(std::span<const net::AddressRow> rows,
                                                   uint32_t preferred) {
  const uint32_t loopback = net::MakeAddress(127, 0, 0, 1);
  auto usable = [&](uint32_t address) { return address != 0 && address != loopback; };
  const net::AddressRow* chosen = nullptr;
  if (usable(preferred)) {
    for (const net::AddressRow& row : rows) {
      if (row.address == preferred) {
        chosen = &row;
        break;
      }
    }
  }
  // Also reached when the preferred address is zero, loopback or missing from the table.
  if (chosen == nullptr) {
    for (const net::AddressRow& row : rows) {
      if (usable(row.address)) {
        chosen = &row;
        break;
      }
    }
  }
  // The return below sets the host bits to one: a last address byte of 5 under a mask byte of 0
  // becomes 255.
  if (chosen == nullptr) return std::nullopt;
  // Bit operations do not care about byte order, so network order works as it is.
  return chosen->address | ~chosen->mask;
}

}  // namespace peer_transport
