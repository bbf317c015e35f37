#pragma once
// The simulated recorder: a listener on the remote display port that admits one viewer
// at a time and turns every further one away with admission 1.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "platform/thread.h"
#include "recorder_options.h"
#include "viewer_connection.h"

namespace recorder_sim {

class Log;

using platform::net::SocketHandle;

class Recorder {
 public:
  Recorder(const RecorderOptions& options, Log& log) : options_(options), log_(log) {}
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Binds and listens; 0 or a Windows Sockets error number.
  int Listen();
  uint16_t port() const { return port_; }
  // Starts accepting viewers on a thread of its own.
  bool Start();
  void Stop();

  // Terminal commands, passed to the admitted viewer. False when there is none.
  bool SendStatus(uint32_t code);
  bool SetSecureZone(bool on);
  bool SetNextAnswer(uint32_t code);

 private:
  uint32_t AcceptViewers();
  void TurnAway(std::unique_ptr<sc::ByteChannel> stream, const std::string& peer);
  // With --tls or --refuse-tls: what the connection's first bytes ask for. Null when the
  // connection was closed here.
  std::unique_ptr<sc::ByteChannel> ChooseTransport(std::unique_ptr<remote_display::SocketStream> stream,
                                                              SocketHandle socket, const std::string& peer);

  const RecorderOptions& options_;
  Log& log_;
  platform::net::SocketHandle listener_ = platform::net::kInvalidSocket;
  uint16_t port_ = 0;
  std::unique_ptr<platform::Thread> acceptor_;
  std::mutex lock_;
  std::unique_ptr<ViewerConnection> viewer_;
  // Viewers that were turned away stay connected until they close; each has a thread
  // that waits for that.
  struct TurnedAway {
    std::shared_ptr<sc::ByteChannel> stream;
    std::unique_ptr<platform::Thread> waiter;
  };
  std::vector<TurnedAway> turnedAway_;
};

}  // namespace recorder_sim
