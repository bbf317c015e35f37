// The product's binding of the engine to the socket classes of the transport module:
// CMulticastSocket for the broadcasts, CTcpSocket for the listener and every peer
// connection.

#include <string>

#include "peer_engine/transport.h"
#include "peer_transport/multicast_socket.h"
#include "peer_transport/tcp_socket.h"
#include "platform/socket.h"
#include "platform/text.h"

namespace peer_engine {

namespace {

using peer_transport::CMulticastSocket;
using peer_transport::CTcpSocket;

class SocketStream : public PeerStream {
 public:
  explicit SocketStream(std::unique_ptr<CTcpSocket> socket) : socket_(std::move(socket)) {}

  int Send(std::span<const uint8_t> bytes) override {
    if (bytes.size() > 0x7FFFFFFF) return -1;
    return socket_->Send(bytes.data(), static_cast<int32_t>(bytes.size())) == -1 ? -1
                                                                                 : static_cast<int>(bytes.size());
  }
  void CloseAndNotify() override { socket_->CloseAndNotify(); }
  bool IsConnected() const override { return socket_->State.load() >= peer_transport::kStateConnected; }
  bool IsClosed() const override { return socket_->State.load() < peer_transport::kStateCreated; }
  uint32_t PeerAddress() const override { return socket_->PeerAddress.load(); }
  uint32_t QueuedBytes() const override { return socket_->QueuedBytes.load(); }
  std::size_t TakeQueued(std::span<uint8_t> out) override { return socket_->ReadQueued(out); }
  void SetDataEvent(platform::EventHandle event) override { socket_->SetDataEvent(std::move(event)); }
  void StartReader() override { socket_->ResumeReader(); }

 private:
  std::unique_ptr<CTcpSocket> socket_;
};

class SocketBroadcastPort : public BroadcastPort {
 public:
  bool Open(uint16_t port, uint32_t preferredAddress) override {
    if (!socket_.Create() || !socket_.Open(port, preferredAddress)) return false;
    data_ = socket_.DataEvent();
    fail_ = socket_.FailEvent();
    return true;
  }
  void Close() override { socket_.CloseBroadcast(); }
  void StartReader() override { socket_.ResumeReader(); }
  platform::Event* DataEvent() override { return data_.get(); }
  platform::Event* FailEvent() override { return fail_.get(); }
  int Send(std::span<const uint8_t> bytes) override {
    return socket_.Send(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  bool ChooseBroadcastAddress(uint32_t preferredAddress) override {
    return socket_.ChooseBroadcastAddress(preferredAddress);
  }
  uint32_t QueuedDatagrams() override { return socket_.QueuedBlockCount(); }
  uint32_t QueuedBytes() override { return socket_.QueuedBytes.load(); }
  bool TakeDatagram(std::vector<uint8_t>* bytes, uint32_t* sender) override {
    std::unique_ptr<peer_transport::ReceivedBlock> block = socket_.TakeBlock();
    if (block == nullptr) return false;
    bytes->assign(block->ReadPosition, block->ReadPosition + block->Length);
    *sender = block->Sender;
    return true;
  }

 private:
  CMulticastSocket socket_;
  platform::EventHandle data_;
  platform::EventHandle fail_;
};

class SocketListener : public StreamListener {
 public:
  bool Listen(uint16_t port, platform::EventHandle failEvent) override {
    if (!socket_.Create()) return false;
    socket_.SetFailEvent(std::move(failEvent));
    if (!socket_.Listen(port)) return false;
    accept_ = socket_.AcceptEvent();
    close_ = socket_.CloseEvent();
    accepted_ = socket_.AcceptedEvent();
    backoff_ = socket_.BackoffEvent();
    return true;
  }
  void CloseAndNotify() override { socket_.CloseAndNotify(); }
  void StartAcceptor() override { socket_.ResumeAcceptor(); }
  platform::Event* AcceptEvent() override { return accept_.get(); }
  platform::Event* CloseEvent() override { return close_.get(); }
  platform::Event* AcceptedEvent() override { return accepted_.get(); }
  platform::Event* BackoffEvent() override { return backoff_.get(); }
  bool PendingPeerAddress(uint32_t* address) override {
    const auto handle = socket_.AcceptedHandle.load();
    if (handle == platform::net::kInvalidSocket) return false;
    platform::net::SocketAddressV4 peer;
    if (platform::net::GetPeerName(handle, &peer) != 0) return false;
    *address = peer.address;
    return true;
  }
  void RefusePending() override {
    const auto handle = socket_.AcceptedHandle.exchange(platform::net::kInvalidSocket);
    if (handle == platform::net::kInvalidSocket) return;
    platform::net::Shutdown(handle, platform::net::ShutdownHow::kBoth);
    platform::net::CloseSocket(handle);
  }
  std::unique_ptr<PeerStream> AdoptPending(platform::EventHandle closeEvent) override {
    const auto handle = socket_.AcceptedHandle.exchange(platform::net::kInvalidSocket);
    if (handle == platform::net::kInvalidSocket) return nullptr;
    auto adopted = std::make_unique<CTcpSocket>();
    if (!adopted->Adopt(handle, std::move(closeEvent))) return nullptr;
    return std::make_unique<SocketStream>(std::move(adopted));
  }
  uint32_t PendingHandleValue() override { return socket_.AcceptedHandle.load(); }

 private:
  CTcpSocket socket_;
  platform::EventHandle accept_, close_, accepted_, backoff_;
};

class SocketTransport : public PeerTransport {
 public:
  std::unique_ptr<BroadcastPort> CreateBroadcastPort() override { return std::make_unique<SocketBroadcastPort>(); }
  std::unique_ptr<StreamListener> CreateListener() override { return std::make_unique<SocketListener>(); }
  std::unique_ptr<PeerStream> Connect(uint32_t address, uint16_t port, platform::EventHandle closeEvent) override {
    auto socket = std::make_unique<CTcpSocket>();
    if (!socket->Create()) return nullptr;
    // Set before the reader starts inside Connect, so that an early close is seen.
    socket->SetCloseEvent(std::move(closeEvent));
    const std::u16string host = platform::Utf8ToUtf16(platform::net::FormatAddress(address));
    if (!socket->Connect(host, port)) return nullptr;
    return std::make_unique<SocketStream>(std::move(socket));
  }
  int StartSockets() override { return platform::net::StartSockets(); }
  void StopSockets() override { platform::net::StopSockets(); }
};

}  // namespace

std::shared_ptr<PeerTransport> MakeDefaultTransport() { return std::make_shared<SocketTransport>(); }

}  // namespace peer_engine
