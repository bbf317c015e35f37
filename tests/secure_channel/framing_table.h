#pragma once
// A security package that only frames: a record is a TLS header and its body in clear.
// Application records (23) decrypt to their body, an alert record (21) is the peer's close
// notification, a handshake record (22) a renegotiation request, type 20 a record
// without a data buffer, anything else garbage. It lets the record layer's buffering be
// tested and fuzzed without cryptography.

#include <cstring>
#include <string>
#include <vector>

#include "record_only_table.h"
#include "secure_channel/record_format.h"
#include "secure_channel/sspi.h"

namespace sctest {

class FramingTable final : public RecordOnlyTable {
 public:
  using S = sc::SECURITY_STATUS;
  S QueryStreamSizes(sc::CtxtHandle*, sc::SecPkgContext_StreamSizes* sizes) override {
    *sizes = sc::SecPkgContext_StreamSizes{5, 0, 16384, 4, 1};
    return sc::SEC_E_OK;
  }
  S EncryptMessage(sc::CtxtHandle*, uint32_t, sc::SecBufferDesc* message, uint32_t) override {
    sc::SecBuffer* b = message->pBuffers;
    auto* header = static_cast<uint8_t*>(b[0].pvBuffer);
    header[0] = sc::kContentApplicationData;
    header[1] = 3;
    header[2] = 3;
    header[3] = static_cast<uint8_t>(b[1].cbBuffer >> 8);
    header[4] = static_cast<uint8_t>(b[1].cbBuffer);
    b[0].cbBuffer = 5;
    b[2].cbBuffer = 0;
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
    uint8_t type = bytes[0];
    b[0] = sc::SecBuffer{5, sc::SECBUFFER_STREAM_HEADER, bytes};
    b[1] = type == 20 ? sc::SecBuffer{0, sc::SECBUFFER_EMPTY, nullptr}
                      : sc::SecBuffer{static_cast<uint32_t>(record - 5), sc::SECBUFFER_DATA, bytes + 5};
    b[2] = sc::SecBuffer{0, sc::SECBUFFER_STREAM_TRAILER, bytes + record};
    b[3] = count > record ? sc::SecBuffer{static_cast<uint32_t>(count - record), sc::SECBUFFER_EXTRA, bytes + record}
                          : sc::SecBuffer{};
    if (type == sc::kContentAlert) return sc::SEC_I_CONTEXT_EXPIRED;
    if (type == sc::kContentHandshake) return sc::SEC_I_RENEGOTIATE;
    return sc::SEC_E_OK;
  }
};

// A framed record of type `type` whose body is `body`.
inline std::vector<uint8_t> Frame(const std::string& body, uint8_t type = sc::kContentApplicationData) {
  std::vector<uint8_t> record = {type, 3, 3, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
  record.insert(record.end(), body.begin(), body.end());
  return record;
}

}  // namespace sctest
