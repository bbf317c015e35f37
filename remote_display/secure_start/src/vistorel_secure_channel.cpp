#include "remote_display/secure_start/vistorel_secure_channel.h"

namespace remote_display {

VistorelSecureChannel::~VistorelSecureChannel() { client_.Release(); }

int VistorelSecureChannel::Handshake(sc::ByteChannel& stream, std::u16string_view serverName) {
  return client_.Handshake(stream, serverName);
}

int VistorelSecureChannel::SendEncrypted(sc::ByteChannel& stream, std::span<const uint8_t> message) {
  const sc::EncryptedSend sent = client_.SendEncrypted(stream, message.data(), static_cast<int>(message.size()));
  // The session takes one number: the record's failure status, else the socket's error.
  return sent.status != sc::SEC_E_OK ? sent.status : sent.socketError;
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
