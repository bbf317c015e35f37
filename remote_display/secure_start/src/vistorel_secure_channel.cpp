#include "remote_display/secure_start/vistorel_secure_channel.h"

#include "platform/errors.h"
#include "platform/socket.h"

namespace remote_display {
namespace {

// The session's stream as the TLS client's plain byte channel.
class StreamChannel final : public sc::ByteChannel {
 public:
  explicit StreamChannel(ByteStream& stream) : stream_(stream) {}
  int Send(const uint8_t* data, std::size_t length) override {
    int sent = stream_.Send(data, length);
    if (sent < 0) error_ = platform::net::LastSocketError();
    return sent;
  }
  int Receive(uint8_t* buffer, std::size_t capacity) override {
    int received = stream_.Receive(buffer, capacity);
    if (received < 0) error_ = platform::net::LastSocketError();
    return received;
  }
  // The stream keeps no error number of its own: the socket's, else a broken connection.
  int LastError() const override { return error_ != 0 ? error_ : platform::kWsaConnectionAborted; }

 private:
  ByteStream& stream_;
  int error_ = 0;
};

}  // namespace

VistorelSecureChannel::~VistorelSecureChannel() { client_.Release(); }

int VistorelSecureChannel::Handshake(ByteStream& stream, std::u16string_view serverName) {
  StreamChannel channel(stream);
  return client_.Handshake(channel, serverName);
}

int VistorelSecureChannel::SendEncrypted(ByteStream& stream, std::span<const uint8_t> message) {
  StreamChannel channel(stream);
  return client_.SendEncrypted(channel, message.data(), static_cast<int>(message.size()));
}

std::string VistorelSecureChannel::Description() {
  sc::SecPkgContext_ConnectionInfo info;
  if (!client_.secured() || client_.ConnectionInfo(&info) != sc::SEC_E_OK) return {};
  const char* version = info.dwProtocol == sc::SP_PROT_TLS1_2_CLIENT   ? "TLS 1.2"
                        : info.dwProtocol == sc::SP_PROT_TLS1_3_CLIENT ? "TLS 1.3"
                                                                       : "TLS";
  return std::string(version) + ", " + info.cipher;
}

SecureChannelFactory VistorelSecureChannelFactory() {
  return [] { return std::make_unique<VistorelSecureChannel>(); };
}

}  // namespace remote_display
