#pragma once
// What the engine needs from the socket classes, and nothing more: a broadcast port, a
// listener that hands over accepted connections, and connected streams. The engine's
// network thread waits on the events these expose together with its own.
//
// The product binds these to the socket classes of the transport module; the engine's
// tests bind them to an in-process network, so that several engines can run the whole
// protocol in one process with no sockets at all.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/sync.h"

namespace peer_engine {

// One connected TCP stream to a peer. Its reader queues received bytes and signals the
// data event; when the peer closes, the stream closes and signals the close event.
class PeerStream {
 public:
  virtual ~PeerStream() = default;
  // All bytes or -1.
  virtual int Send(std::span<const uint8_t> bytes) = 0;
  // Closes the stream (a blocked read ends) and signals the close event.
  virtual void CloseAndNotify() = 0;
  virtual bool IsConnected() const = 0;  // socket state 3 or more
  virtual bool IsClosed() const = 0;     // socket state below 2
  virtual uint32_t PeerAddress() const = 0;  // network byte order
  // The bytes queued by the reader, and moving them out from the front of the queue.
  virtual uint32_t QueuedBytes() const = 0;
  virtual std::size_t TakeQueued(std::span<uint8_t> out) = 0;
  // The event signalled after bytes were queued; set before the reader may run. When
  // bytes are queued already, setting it signals it.
  virtual void SetDataEvent(platform::EventHandle event) = 0;
  // Accepted streams are adopted with their reader suspended.
  virtual void StartReader() = 0;
};

// The UDP broadcast socket: bound to the port on every interface, sending to the
// directed broadcast address of the chosen interface.
class BroadcastPort {
 public:
  virtual ~BroadcastPort() = default;
  // Prepares and opens the socket; its reader stays suspended until StartReader.
  virtual bool Open(uint16_t port, uint32_t preferredAddress) = 0;
  virtual void Close() = 0;
  virtual void StartReader() = 0;
  virtual platform::Event* DataEvent() = 0;
  virtual platform::Event* FailEvent() = 0;
  virtual int Send(std::span<const uint8_t> bytes) = 0;
  virtual bool ChooseBroadcastAddress(uint32_t preferredAddress) = 0;
  // Queued datagrams, and taking the first one with its sender.
  virtual uint32_t QueuedDatagrams() = 0;
  virtual uint32_t QueuedBytes() = 0;
  virtual bool TakeDatagram(std::vector<uint8_t>* bytes, uint32_t* sender) = 0;
  // The queue holds a bounded number of datagrams; this counts those it dropped, the
  // oldest first, because the engine fell behind.
  virtual uint64_t DroppedDatagrams() = 0;
};

// The TCP listener with its hand-off of accepted connections.
class StreamListener {
 public:
  virtual ~StreamListener() = default;
  // Creates the socket and listens on every interface at `port`; the acceptor stays
  // suspended until StartAcceptor. `failEvent` is signalled when the listener breaks.
  virtual bool Listen(uint16_t port, platform::EventHandle failEvent) = 0;
  virtual void CloseAndNotify() = 0;
  virtual void StartAcceptor() = 0;
  virtual platform::Event* AcceptEvent() = 0;
  virtual platform::Event* CloseEvent() = 0;
  virtual platform::Event* AcceptedEvent() = 0;
  virtual platform::Event* BackoffEvent() = 0;
  // The peer address of the connection in hand-off; false when it cannot be read.
  virtual bool PendingPeerAddress(uint32_t* address) = 0;
  // Shuts the connection in hand-off down and closes it (the caller then signals
  // AcceptedEvent, which ends the hand-off).
  virtual void RefusePending() = 0;
  // Turns the connection in hand-off into a stream with its reader suspended, whose
  // close event is `closeEvent`. Null when it cannot.
  virtual std::unique_ptr<PeerStream> AdoptPending(platform::EventHandle closeEvent) = 0;
  // A number that tells accepted connections apart (the handle value), for the name
  // of their data event.
  virtual uint32_t PendingHandleValue() = 0;
};

class PeerTransport {
 public:
  virtual ~PeerTransport() = default;
  virtual std::unique_ptr<BroadcastPort> CreateBroadcastPort() = 0;
  virtual std::unique_ptr<StreamListener> CreateListener() = 0;
  // One connection attempt to `address` at `port`, given up after `timeoutMs`; null
  // when it fails. The reader runs at once; its close event is `closeEvent`.
  virtual std::unique_ptr<PeerStream> Connect(uint32_t address, uint16_t port, platform::EventHandle closeEvent,
                                              uint32_t timeoutMs) = 0;
  // The sockets library start and stop; 0 when it started.
  virtual int StartSockets() = 0;
  virtual void StopSockets() = 0;
};

}  // namespace peer_engine
