#pragma once
// CMulticastSocket: the UDP socket of the discovery broadcasts. It binds the engine's
// UDP port on all interfaces, queues every datagram that arrives there (each block
// carries its sender) and sends to the directed broadcast address of one local
// interface at the same port. It joins no multicast group.
//
// Failures of the reader. The reader skips a connection-reset report and reads on. When
// it stops on its own for any other reason it signals FailEvent: the socket then stays
// in State 2 with its handle, and the owner rebuilds it with CloseBroadcast, Create
// and Open.

#include <cstdint>
#include <mutex>

#include "peer_transport/ce_socket.h"
#include "platform/sync.h"

namespace peer_transport {

class CMulticastSocket : public CCESocket {
 public:
  CMulticastSocket();
  ~CMulticastSocket() override;

  // Makes the datagram socket, allowed to send to broadcast addresses, and prepares the
  // object for Open: Kind 10, State 2, an empty queue, 2048-byte receive buffers. False
  // without the sockets library, with LastError 10013 when a handle exists, or with the
  // platform's number.
  bool Create();
  // Binds `port` on all interfaces, makes the reader suspended, picks the destination
  // for `preferredAddress` (network order, 0 for none) and makes the two events.
  // LastError 10038 without a handle, 10056 when already open, 10022 for a port above
  // 65535, else the platform's number; false also when the address table cannot be
  // read. When no interface qualifies the destination stays as it was.
  bool Open(uint32_t port, uint32_t preferredAddress);
  // Picks the destination again without touching the socket; false when the table
  // cannot be read or no interface qualifies (the destination then stays).
  bool ChooseBroadcastAddress(uint32_t preferredAddress);
  // Closes the socket and both events; false when there was no socket.
  bool CloseBroadcast();

  // Signalled after every queued datagram.
  platform::EventHandle DataEvent() const;
  // Signalled when the reader stops on its own (see above).
  platform::EventHandle FailEvent() const;

 protected:
  void OnDataQueued() override;
  void OnClose(int32_t code) override;

 private:
  enum class Choice { kChosen, kNoInterface, kTableFailed };
  Choice Choose(uint32_t preferredAddress);

  mutable std::mutex eventLock_;
  platform::EventHandle dataEvent_;
  platform::EventHandle failEvent_;
};

}  // namespace peer_transport
