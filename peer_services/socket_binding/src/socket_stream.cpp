#include "peer_socket_binding/socket_stream.h"

#include <limits>

#include "peer_transport/socket_types.h"
#include "peer_transport/timings.h"
#include "platform/errors.h"
#include "platform/socket.h"

namespace peer_socket_binding {

SocketStream::SocketStream(std::unique_ptr<peer_transport::CTcpSocket> socket) : socket_(std::move(socket)) {
  // A peer that reads nothing must not hold the engine's thread that sends to it.
  platform::net::SetSendTimeout(socket_->Handle, peer_transport::Scaled(peer_transport::kPeerSendTimeoutMs));
}

// The socket's own destructor closes it and waits for its reader.
SocketStream::~SocketStream() = default;

int SocketStream::Send(std::span<const uint8_t> bytes) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return -1;
  const auto length = static_cast<int32_t>(bytes.size());
  // The socket sends everything or fails; anything short of the whole is a failure
  // to the engine, which would otherwise take a half-sent command for a sent one.
  const int32_t sent = socket_->Send(bytes.data(), length);
  if (sent == length) return sent;
  // Part of a message may have gone out: the stream cannot carry another one.
  if (socket_->LastError == platform::kWsaTimedOut) socket_->CloseAndNotify();
  return -1;
}

void SocketStream::CloseAndNotify() { socket_->CloseAndNotify(); }

bool SocketStream::IsConnected() const { return socket_->State >= peer_transport::kStateConnected; }

bool SocketStream::IsClosed() const { return socket_->State < peer_transport::kStateCreated; }

uint32_t SocketStream::PeerAddress() const { return socket_->PeerAddress; }

uint32_t SocketStream::QueuedBytes() const { return socket_->QueuedBytes; }

std::size_t SocketStream::TakeQueued(std::span<uint8_t> out) {
  // The socket hands out one queued block at a time; the engine asks for a count that
  // may span several blocks.
  std::size_t taken = 0;
  while (taken < out.size()) {
    const std::size_t part = socket_->ReadQueued(out.subspan(taken));
    if (part == 0) break;
    taken += part;
  }
  return taken;
}

void SocketStream::SetDataEvent(platform::EventHandle event) { socket_->SetDataEvent(std::move(event)); }

// The engine has answered the hand-off itself by now, so only the reader is left to
// start.
void SocketStream::StartReader() { socket_->ResumeReader(); }

}  // namespace peer_socket_binding
