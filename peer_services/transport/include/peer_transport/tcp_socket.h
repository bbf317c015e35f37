#pragma once
// CTcpSocket: the one TCP class of the peer engine, used as its listener and for every
// peer connection, opened or accepted.
//
// The accept hand-off. The listener's acceptor thread stores each accepted handle in
// AcceptedHandle and signals AcceptEvent; the engine's network thread then either takes
// the connection (Adopt on a new CTcpSocket, then FinishAdopt, which signals
// AcceptedEvent) or, when it has no room, signals BackoffEvent, and the acceptor offers
// the same connection again 100 ms later, at most ten times. Without an answer within
// 3000 ms the acceptor closes the connection and resets AcceptEvent. The listener's
// four events are named by its port, so a re-created listener signals the same events.
//
// Events are shared handles; the getters return a copy that stays valid after the
// socket replaces or closes its own.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "peer_transport/v7_secure_socket.h"
#include "platform/sync.h"

namespace peer_transport {

class CTcpSocket : public CV7SecureSocket {
 public:
  CTcpSocket();
  ~CTcpSocket() override;

  // Listens on all interfaces at `port`: makes the acceptor suspended and the events
  // "Socket_Accept<port>", "Socket_Accepted<port>", "ListenSocketClose<port>" and
  // "ListenSocketBackoff<port>". LastError 10038 without a handle, 10056 when connected
  // or listening, 10022 for a port above 65535, else the platform's number. The owner
  // starts the acceptor (ResumeAcceptor) once the events are in its wait set.
  bool Listen(uint32_t port);

  // Close, then CloseEvent; the result is Close's.
  int32_t CloseAndNotify();

  // Takes over a connection handed over by a listener: the handle becomes this
  // socket's, connected, its reader made suspended, its DataEvent named
  // "TCP-Recv-<peer address>-<handle>", and `closeEvent` its CloseEvent. False when the
  // peer's address cannot be read; the handle is then shut down and closed here.
  bool Adopt(SocketHandle handle, platform::EventHandle closeEvent);
  // Ends the hand-off: signals the listener's AcceptedEvent, pauses 10 ms and lets this
  // socket's reader run.
  void FinishAdopt(CTcpSocket& listener);

  // The name of a connection's data event: "TCP-Recv-%lu-%u".
  static std::string DataEventName(uint32_t peerAddress, uint32_t discriminator);
  // Makes and stores a DataEvent named by PeerAddress and `discriminator` (the handle
  // for an accepted connection, the peer's TCP port for an opened one).
  platform::EventHandle MakeDataEvent(uint32_t discriminator);

  std::atomic<SocketHandle> AcceptedHandle{platform::net::kInvalidSocket};

  platform::EventHandle AcceptEvent() const;
  platform::EventHandle AcceptedEvent() const;
  platform::EventHandle DataEvent() const;
  platform::EventHandle CloseEvent() const;
  platform::EventHandle BackoffEvent() const;
  // Signalled when the acceptor stops on its own (not because the owner closed the
  // listener), so the owner can make a new listener. Owned by the owner.
  platform::EventHandle FailEvent() const;

  // Data that arrived before the event was stored is signalled at once, so a reader
  // that started inside Connect loses no wake-up.
  void SetDataEvent(platform::EventHandle event);
  void SetCloseEvent(platform::EventHandle event);
  void SetFailEvent(platform::EventHandle event);

 protected:
  void OnDataQueued() override;
  bool OnAccept(SocketHandle client) override;
  bool OnConnect(std::u16string_view host) override;
  void OnClose(int32_t code) override;

 private:
  mutable std::mutex eventLock_;
  platform::EventHandle acceptEvent_;
  platform::EventHandle acceptedEvent_;
  platform::EventHandle dataEvent_;
  platform::EventHandle closeEvent_;
  platform::EventHandle backoffEvent_;
  platform::EventHandle failEvent_;
};

}  // namespace peer_transport
