#include "peer_transport/v7_secure_socket.h"

#include <cstring>

#include "platform/trace.h"
#include "secure_channel/byte_channel.h"
#include "secure_channel/record_sender.h"
#include "secure_channel/timings.h"
#include "secure_channel/tls_client.h"
#include "secure_channel/tls_server.h"

namespace peer_transport {

using platform::TraceChannel;
namespace net = platform::net;

// The plain stream under the TLS layer: sends go through the base's send, handshake
// reads straight to the socket (the reader thread is not running yet then). The socket
// class keeps its handle: Close only shuts it down, the class closes it.
class CV7SecureSocket::PlainChannel final : public sc::ByteChannel {
 public:
  explicit PlainChannel(CV7SecureSocket& socket) : socket_(socket) {}
  int Send(const uint8_t* data, std::size_t length) override {
    return socket_.PlainSend(data, static_cast<int32_t>(length));
  }
  int Receive(uint8_t* buffer, std::size_t capacity) override {
    return net::Recv(socket_.Handle, buffer, capacity);
  }
  int LastError() const override { return socket_.LastError != 0 ? socket_.LastError.load() : net::LastSocketError(); }
  bool IsOpen() const override { return !shutDown_ && socket_.Handle != net::kInvalidSocket; }
  void Close() override {
    if (!shutDown_.exchange(true)) net::Shutdown(socket_.Handle, net::ShutdownHow::kBoth);
  }

 private:
  CV7SecureSocket& socket_;
  std::atomic<bool> shutDown_{false};
};

CV7SecureSocket::CV7SecureSocket() = default;

CV7SecureSocket::~CV7SecureSocket() {
  StopWorkers();
  DropTlsState();
}

bool CV7SecureSocket::HasTlsObject() {
  std::lock_guard<std::mutex> guard(tlsLock_);
  return Mode == kModeClient ? Client != nullptr : Mode == kModeServer ? Server != nullptr : false;
}

int32_t CV7SecureSocket::SendRecord(int32_t mode, const uint8_t* data, int32_t length) {
  std::shared_ptr<sc::TlsClient> client;
  std::shared_ptr<sc::CV7TLSServCleComm> server;
  {
    std::lock_guard<std::mutex> guard(tlsLock_);
    client = Client;
    server = Server;
  }
  PlainChannel channel(*this);
  if (mode == kModeClient && client != nullptr) {
    return client->EncryptAndSend(channel, data, length, SecureMode == 1 && TlsReady);
  }
  if (mode == kModeServer && server != nullptr) return server->Send(channel, data, length);
  // The TLS object went away meanwhile: the rest goes out in plain, as without one.
  return PlainSend(data, length);
}

int32_t CV7SecureSocket::Send(const void* data, int32_t length) {
  const int32_t mode = Mode;
  if (mode != kModePlain && mode != kModeClient && mode != kModeServer) return 0;
  bool withTls = false;
  {
    std::lock_guard<std::mutex> guard(tlsLock_);
    withTls = (mode == kModeClient && Client != nullptr) || (mode == kModeServer && Server != nullptr);
  }
  if (!withTls) return PlainSend(data, length);
  return sc::SendInRecords(static_cast<const uint8_t*>(data), length,
                           [this, mode](const uint8_t* piece, int pieceLength) {
                             return SendRecord(mode, piece, pieceLength);
                           });
}

bool CV7SecureSocket::DecryptReceived(std::span<uint8_t> block, uint32_t* length,
                                      std::unique_ptr<uint8_t[]>* second, uint32_t* secondLength,
                                      uint32_t*) {
  std::shared_ptr<sc::TlsClient> client;
  std::shared_ptr<sc::CV7TLSServCleComm> server;
  {
    std::lock_guard<std::mutex> guard(tlsLock_);
    client = Client;
    server = Server;
  }
  const int32_t mode = Mode;
  uint8_t* extra = nullptr;
  int extraLength = 0;
  int plain = 0;
  const int received = static_cast<int>(std::min<std::size_t>(*length, block.size()));
  if (mode == kModeClient && client != nullptr) {
    plain = client->Decrypt(block.data(), received, false, &extra, &extraLength, block.size());
  } else if (mode == kModeServer && server != nullptr && server->established()) {
    plain = server->Decrypt(block.data(), received, false, &extra, &extraLength, block.size());
  } else {
    return true;  // plain data, untouched
  }
  std::unique_ptr<uint8_t[]> extraBlock(extra);
  if (plain == 0 && extraBlock != nullptr && static_cast<std::size_t>(extraLength) <= block.size()) {
    // Only the second block holds plaintext: it takes the first place.
    std::memcpy(block.data(), extraBlock.get(), static_cast<std::size_t>(extraLength));
    plain = extraLength;
    extraBlock.reset();
    extraLength = 0;
  }
  if (plain == 0 && extraBlock == nullptr) return false;
  *length = static_cast<uint32_t>(plain);
  if (extraBlock != nullptr && second != nullptr && secondLength != nullptr) {
    *second = std::move(extraBlock);
    *secondLength = static_cast<uint32_t>(extraLength);
  }
  return true;
}

bool CV7SecureSocket::OnAccept(SocketHandle client) {
  // One server object per accepted connection: an object of an earlier connection is
  // established already and could not run this handshake.
  auto server = std::make_shared<sc::CV7TLSServCleComm>(client);
  server->SetTimeoutSeconds(sc::timings::kServerSocketTimeoutSeconds);
  const bool secured = server->StartServer();
  std::lock_guard<std::mutex> guard(tlsLock_);
  Mode = kModeServer;
  if (!secured) {
    RL_TRACE(TraceChannel::kQuorell, "TLS server handshake failed: 0x%x",
             static_cast<unsigned>(server->startStatus()));
    Server.reset();
    Client.reset();
    return false;
  }
  Server = std::move(server);
  return true;
}

bool CV7SecureSocket::OnConnect(std::u16string_view host) {
  std::shared_ptr<sc::TlsClient> client;
  {
    std::lock_guard<std::mutex> guard(tlsLock_);
    if (Client == nullptr) {
      Mode = kModeClient;
      Client = std::make_shared<sc::TlsClient>(sc::Product::kQuorell);
    }
    client = Client;
  }
  // The reader starts only after this returns, so the handshake reads the socket alone.
  PlainChannel channel(*this);
  const sc::SECURITY_STATUS status = client->Handshake(channel, host);
  if (status != sc::SEC_E_OK) {
    RL_TRACE(TraceChannel::kQuorell, "TLS client handshake failed: 0x%x", static_cast<unsigned>(status));
    std::lock_guard<std::mutex> guard(tlsLock_);
    if (Client == client) Client.reset();
    return false;
  }
  return true;
}

void CV7SecureSocket::OnClose(int32_t) { DropTlsState(); }

void CV7SecureSocket::DropTlsState() {
  std::shared_ptr<sc::TlsClient> client;
  std::shared_ptr<sc::CV7TLSServCleComm> server;
  {
    std::lock_guard<std::mutex> guard(tlsLock_);
    Mode = kModePlain;
    client = std::move(Client);
    server = std::move(Server);
  }
  // Released here, or by the last send or decryption still holding them.
}

}  // namespace peer_transport
