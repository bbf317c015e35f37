#include "secure_channel/vistorel_secure_channel.h"

#include "platform/errors.h"
#include "platform/socket.h"

namespace sc {
namespace {

// The session's stream as the TLS client's plain byte channel.
class StreamChannel final : public ByteChannel {
 public:
  explicit StreamChannel(remote_display::ByteStream& stream) : stream_(stream) {}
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
  remote_display::ByteStream& stream_;
  int error_ = 0;
};

}  // namespace

VistorelSecureChannel::~VistorelSecureChannel() { client_.Release(); }

int VistorelSecureChannel::Handshake(remote_display::ByteStream& stream, std::u16string_view serverName) {
  StreamChannel channel(stream);
  return client_.Handshake(channel, serverName);
}

int VistorelSecureChannel::SendEncrypted(remote_display::ByteStream& stream, std::span<const uint8_t> message) {
  StreamChannel channel(stream);
  const EncryptedSend sent = client_.SendEncrypted(channel, message.data(), static_cast<int>(message.size()));
  // The session takes one number: the record's failure status, else the socket's error.
  return sent.status != SEC_E_OK ? sent.status : sent.socketError;
}

std::string VistorelSecureChannel::Description() {
  SecPkgContext_ConnectionInfo info;
  if (!client_.secured() || client_.ConnectionInfo(&info) != SEC_E_OK) return {};
  const char* version = info.dwProtocol == SP_PROT_TLS1_2_CLIENT   ? "TLS 1.2"
                        : info.dwProtocol == SP_PROT_TLS1_3_CLIENT ? "TLS 1.3"
                                                                   : "TLS";
  return std::string(version) + ", " + info.cipher;
}

remote_display::SecureChannelFactory VistorelSecureChannelFactory() {
  return [] { return std::make_unique<VistorelSecureChannel>(); };
}

}  // namespace sc
