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
