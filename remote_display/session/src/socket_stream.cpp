/*
 * Wraps a TCP socket as a byte channel that one thread can close while another is using it. The
 * handle is atomic, and kInvalidSocket marks the closed state, which is final. Create and
 * ConnectTo are separate steps, so the owner can publish the stream before a connect that may
 * block; Connect joins them for callers that don't need this.
 */
#include "remote_display/session/socket_stream.h"

#include "platform/errors.h"
#include "platform/trace.h"

namespace remote_display {

using platform::net::kInvalidSocket;
using platform::net::kSocketError;

std::unique_ptr<SocketStream> SocketStream::Create(int* error) {
  platform::net::SocketHandle socket = platform::net::Socket(platform::net::SocketType::kStream);
  if (socket == kInvalidSocket) {
    *error = platform::net::LastSocketError();
    return nullptr;
  }
  // Small input messages must leave at once.
  platform::net::SetNoDelay(socket, true);
  *error = 0;
  return std::make_unique<SocketStream>(socket);
}

// A failure leaves the socket open; closing it is up to the caller or the destructor.
int SocketStream::ConnectTo(uint32_t address, uint16_t port) {
  platform::net::SocketHandle socket = socket_.load();
  if (socket == kInvalidSocket) return platform::kWsaNotSocket;
  if (platform::net::Connect(socket, platform::net::MakeSocketAddress(address, port)) ==
      kSocketError)
    return platform::net::LastSocketError();
  return 0;
}

std::unique_ptr<SocketStream> SocketStream::Connect(uint32_t address, uint16_t port, int* error) {
  std::unique_ptr<SocketStream> stream = Create(error);
  if (!stream) return nullptr;
  *error = stream->ConnectTo(address, port);
  if (*error != 0) return nullptr;  // the destructor shuts it down and closes it
  return stream;
}

SocketStream::~SocketStream() { Close(); }

int SocketStream::Receive(uint8_t* buffer, std::size_t capacity) {
  platform::net::SocketHandle socket = socket_.load();
  if (socket == kInvalidSocket) return -1;
  return KeepError(platform::net::Recv(socket, buffer, capacity));
}

int SocketStream::Send(const uint8_t* data, std::size_t length) {
  platform::net::SocketHandle socket = socket_.load();
  if (socket == kInvalidSocket) return -1;
  return KeepError(platform::net::Send(socket, data, length));
}

// Turns a socket failure into -1 and keeps its error number, read at once because a later socket
// call could replace it. Other results, including 0 from an orderly shutdown, pass through.
int SocketStream::KeepError(int result) {
  if (result != kSocketError) return result;
  lastError_ = platform::net::LastSocketError();
  return -1;
}

int SocketStream::LastError() const {
  int error = lastError_.load();
  // Calls on a closed stream return -1 without recording an error, so this fallback keeps the
  // result nonzero.
  return error != 0 ? error : platform::kWsaConnectionAborted;
}

bool SocketStream::IsOpen() const { return socket_.load() != kInvalidSocket; }

void SocketStream::Close() {
  // The exchange lets just one caller obtain the handle, so it is not closed twice, even when
  // Close and the destructor both run.
  platform::net::SocketHandle socket = socket_.exchange(kInvalidSocket);
  if (socket == kInvalidSocket) return;
  platform::net::Shutdown(socket, platform::net::ShutdownHow::kBoth);
  platform::net::CloseSocket(socket);
  RL_TRACE(platform::TraceChannel::kVistorel, "connection closed");
}

}  // namespace remote_display
