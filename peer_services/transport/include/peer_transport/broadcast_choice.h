#pragma once
// The choice of the interface whose directed broadcast address the discovery
// broadcasts go to, over the IPv4 address table in its sorted order.

#include <cstdint>
#include <optional>
#include <span>

#include "platform/socket.h"

namespace peer_transport {

// The broadcast address (address OR NOT mask, network byte order) of the row whose
// address is `preferred`, when that is neither 0 nor 127.0.0.1 and is in the table;
// otherwise of the first row whose address is neither 0 nor 127.0.0.1. None when no
// row qualifies.
std::optional<uint32_t> ChooseBroadcastDestination(std::span<const platform::net::AddressRow> rows,
                                                   uint32_t preferred);

}  // namespace peer_transport
