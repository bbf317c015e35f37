#include "peer_socket_binding/socket_broadcast_port.h"

#include <limits>

namespace peer_socket_binding {

SocketBroadcastPort::SocketBroadcastPort() = default;

SocketBroadcastPort::~SocketBroadcastPort() = default;

bool SocketBroadcastPort::Open(uint16_t port, uint32_t preferredAddress) {
  // Create refuses a port that still holds a handle; the engine closes a failed port
  // before it opens it again.
  if (!socket_.Create() || !socket_.Open(port, preferredAddress)) return false;
  dataEvent_ = socket_.DataEvent();
  failEvent_ = socket_.FailEvent();
  return true;
}

void SocketBroadcastPort::Close() { socket_.CloseBroadcast(); }

void SocketBroadcastPort::StartReader() {
  if (!socket_.ResumeReader()) return;
  // The reader marks the destination as usable once it runs. The destination is known
  // since Open, so a discovery sent in the moment before the reader's first pass would
  // be dropped silently for no reason; mark it here already.
  socket_.PeerKnown = true;
}

int SocketBroadcastPort::Send(std::span<const uint8_t> bytes) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return -1;
  return socket_.Send(bytes.data(), static_cast<int32_t>(bytes.size()));
}

bool SocketBroadcastPort::ChooseBroadcastAddress(uint32_t preferredAddress) {
  return socket_.ChooseBroadcastAddress(preferredAddress);
}

uint32_t SocketBroadcastPort::QueuedDatagrams() { return socket_.QueuedBlockCount(); }

uint32_t SocketBroadcastPort::QueuedBytes() { return socket_.QueuedBytes; }

bool SocketBroadcastPort::TakeDatagram(std::vector<uint8_t>* bytes, uint32_t* sender) {
  std::unique_ptr<peer_transport::ReceivedBlock> block = socket_.TakeBlock();
  if (block == nullptr) return false;
  bytes->assign(block->ReadPosition, block->ReadPosition + block->Length);
  *sender = block->Sender;
  return true;
}

uint64_t SocketBroadcastPort::DroppedDatagrams() { return socket_.DroppedDatagrams; }

}  // namespace peer_socket_binding
