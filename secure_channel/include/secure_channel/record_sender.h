#pragma once
// The send half of the record layer: one message becomes one record (header, data,
// trailer) in the connection's own send buffer.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "secure_channel/sspi.h"

namespace sc {

// Encrypts `length` bytes into `sendBuffer` as one record. On SEC_E_OK the record is the
// first `*recordLength` bytes of the buffer. The data may take at most the buffer size
// less the stream's header and trailer; more is SEC_E_INVALID_PARAMETER.
SECURITY_STATUS EncryptRecord(SecurityFunctionTable* table, CtxtHandle* context, std::vector<uint8_t>& sendBuffer,
                              const uint8_t* data, int length, std::size_t* recordLength);

}  // namespace sc

#include <functional>

namespace sc {

// Sends `length` bytes as records of at most 16000 bytes through `sendRecord`. A longer
// send is cut into pieces of 16000 (the last one shorter), each followed by a pause of
// 50 ms, the last one too. Returns -1 at the first piece that fails (-1), otherwise the
// result of the last piece.
int SendInRecords(const uint8_t* data, int length, const std::function<int(const uint8_t*, int)>& sendRecord);

}  // namespace sc
