#pragma once
// A security package that really encrypts: each application record is sealed with
// AES-256-GCM under a fixed key, its nonce the record's sequence number, its header the
// additional data and its tag the trailer; a record that does not open fails as the
// library's would. Like the framing-only package of the tests, an alert record (21) is
// the peer's close notification, a handshake record (22) a renegotiation request and
// type 20 a record without a data buffer. Sending and receiving each count their own
// sequence, so a lost or reordered record fails to open, as it would on a connection.

#include <openssl/evp.h>

#include <array>
#include <cstring>

#include "record_only_table.h"
#include "secure_channel/record_format.h"
#include "secure_channel/sspi.h"

namespace sctest {

class SealingTable final : public RecordOnlyTable {
 public:
  using S = sc::SECURITY_STATUS;
  static constexpr uint32_t kTagLength = 16;

  SealingTable() : cipher_(EVP_CIPHER_CTX_new()) {}
  ~SealingTable() override { EVP_CIPHER_CTX_free(cipher_); }
  SealingTable(const SealingTable&) = delete;
  SealingTable& operator=(const SealingTable&) = delete;

  S QueryStreamSizes(sc::CtxtHandle*, sc::SecPkgContext_StreamSizes* sizes) override {
    *sizes = sc::SecPkgContext_StreamSizes{5, kTagLength, 16384, 4, 16};
    return sc::SEC_E_OK;
  }

  S EncryptMessage(sc::CtxtHandle*, uint32_t, sc::SecBufferDesc* message, uint32_t) override {
    sc::SecBuffer* b = message->pBuffers;
    auto* header = static_cast<uint8_t*>(b[0].pvBuffer);
    auto* data = static_cast<uint8_t*>(b[1].pvBuffer);
    const uint32_t body = b[1].cbBuffer + kTagLength;
    header[0] = sc::kContentApplicationData;
    header[1] = 3;
    header[2] = 3;
    header[3] = static_cast<uint8_t>(body >> 8);
    header[4] = static_cast<uint8_t>(body);
    if (!Seal(true, sent_++, header, data, b[1].cbBuffer, static_cast<uint8_t*>(b[2].pvBuffer))) {
      return sc::SEC_E_INTERNAL_ERROR;
    }
    b[0].cbBuffer = 5;
    b[2].cbBuffer = kTagLength;
    return sc::SEC_E_OK;
  }

  S DecryptMessage(sc::CtxtHandle*, sc::SecBufferDesc* message, uint32_t, uint32_t*) override {
    sc::SecBuffer* b = message->pBuffers;
    auto* bytes = static_cast<uint8_t*>(b[0].pvBuffer);
    std::size_t count = b[0].cbBuffer;
    long size = sc::TlsRecordSize(bytes, count);
    if (size < 0) return sc::SEC_E_INVALID_TOKEN;
    if (size == 0) return sc::SEC_E_INCOMPLETE_MESSAGE;
    auto record = static_cast<std::size_t>(size);
    const uint8_t type = bytes[0];
    const sc::SecBuffer extra =
        count > record ? sc::SecBuffer{static_cast<uint32_t>(count - record), sc::SECBUFFER_EXTRA, bytes + record}
                       : sc::SecBuffer{};
    if (type == sc::kContentAlert) return sc::SEC_I_CONTEXT_EXPIRED;
    if (type == sc::kContentHandshake) return sc::SEC_I_RENEGOTIATE;
    b[0] = sc::SecBuffer{5, sc::SECBUFFER_STREAM_HEADER, bytes};
    b[3] = extra;
    if (type != sc::kContentApplicationData) {
      b[1] = sc::SecBuffer{0, sc::SECBUFFER_EMPTY, nullptr};
      b[2] = sc::SecBuffer{static_cast<uint32_t>(record - 5), sc::SECBUFFER_STREAM_TRAILER, bytes + 5};
      return sc::SEC_E_OK;
    }
    if (record < 5 + kTagLength) return sc::SEC_E_DECRYPT_FAILURE;
    const std::size_t plain = record - 5 - kTagLength;
    if (!Seal(false, received_, bytes, bytes + 5, plain, bytes + 5 + plain)) return sc::SEC_E_DECRYPT_FAILURE;
    ++received_;
    b[1] = sc::SecBuffer{static_cast<uint32_t>(plain), sc::SECBUFFER_DATA, bytes + 5};
    b[2] = sc::SecBuffer{kTagLength, sc::SECBUFFER_STREAM_TRAILER, bytes + 5 + plain};
    return sc::SEC_E_OK;
  }

 private:
  // Seals (or opens and checks) `length` bytes in place; the tag is written to (or read
  // from) `tag`.
  bool Seal(bool encrypt, uint64_t sequence, const uint8_t* header, uint8_t* data, std::size_t length, uint8_t* tag) {
    static constexpr std::array<uint8_t, 32> kKey = {
        0x3a, 0x91, 0x5c, 0x07, 0xe2, 0x48, 0xb6, 0x1f, 0x70, 0xd3, 0x29, 0x8e, 0x45, 0xfa, 0x0c, 0x63,
        0x9b, 0x12, 0xc7, 0x54, 0xa8, 0x3d, 0xf1, 0x66, 0x0e, 0xb9, 0x27, 0x8c, 0x51, 0xde, 0x34, 0x7a};
    std::array<uint8_t, 12> nonce{};
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(sequence >> (56 - 8 * i));
    int out = 0;
    if (EVP_CipherInit_ex(cipher_, EVP_aes_256_gcm(), nullptr, kKey.data(), nonce.data(), encrypt ? 1 : 0) != 1) {
      return false;
    }
    if (EVP_CipherUpdate(cipher_, nullptr, &out, header, 5) != 1) return false;
    if (length > 0 && EVP_CipherUpdate(cipher_, data, &out, data, static_cast<int>(length)) != 1) return false;
    if (!encrypt && EVP_CIPHER_CTX_ctrl(cipher_, EVP_CTRL_GCM_SET_TAG, kTagLength, tag) != 1) return false;
    if (EVP_CipherFinal_ex(cipher_, data + length, &out) != 1) return false;
    return !encrypt || EVP_CIPHER_CTX_ctrl(cipher_, EVP_CTRL_GCM_GET_TAG, kTagLength, tag) == 1;
  }

  EVP_CIPHER_CTX* cipher_;
  uint64_t sent_ = 0;
  uint64_t received_ = 0;
};

}  // namespace sctest
