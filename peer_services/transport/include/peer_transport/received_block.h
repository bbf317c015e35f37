#pragma once
// ReceivedBlock: one received chunk (stream) or datagram in a socket's receive queue.

#include <cstdint>
#include <memory>

namespace peer_transport {

struct ReceivedBlock {
  // Unread bytes, from ReadPosition on.
  uint32_t Length = 0;
  // The received bytes; owned by the block.
  std::unique_ptr<uint8_t[]> Buffer;
  uint8_t* ReadPosition = nullptr;
  // IPv4 address, network byte order: a datagram's source; for stream sockets the
  // address part of the socket's LocalAddress, which means nothing.
  uint32_t Sender = 0;
};

}  // namespace peer_transport
