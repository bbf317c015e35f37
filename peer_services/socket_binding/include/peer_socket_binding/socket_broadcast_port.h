#pragma once
// SocketBroadcastPort: the engine's discovery port on a CMulticastSocket.
//
// As with the listener, the engine's wait set holds plain pointers to the two events,
// while the socket drops its handles when it is closed; this class keeps the handles of
// the last successful Open until the next one replaces them.

#include <cstdint>
#include <span>
#include <vector>

#include "peer_engine/transport.h"
#include "peer_transport/multicast_socket.h"

namespace peer_socket_binding {

class SocketBroadcastPort : public peer_engine::BroadcastPort {
 public:
  SocketBroadcastPort();
  ~SocketBroadcastPort() override;

  bool Open(uint16_t port, uint32_t preferredAddress) override;
  void Close() override;
  void StartReader() override;
  platform::Event* DataEvent() override { return dataEvent_.get(); }
  platform::Event* FailEvent() override { return failEvent_.get(); }
  int Send(std::span<const uint8_t> bytes) override;
  bool ChooseBroadcastAddress(uint32_t preferredAddress) override;
  uint32_t QueuedDatagrams() override;
  uint32_t QueuedBytes() override;
  bool TakeDatagram(std::vector<uint8_t>* bytes, uint32_t* sender) override;
  uint64_t DroppedDatagrams() override;

  // Where the broadcasts go (network byte order), for diagnostics and tests.
  uint32_t Destination() const { return socket_.RemoteAddress().address; }
  peer_transport::CMulticastSocket& Socket() { return socket_; }

 private:
  peer_transport::CMulticastSocket socket_;
  platform::EventHandle dataEvent_;
  platform::EventHandle failEvent_;
};

}  // namespace peer_socket_binding
