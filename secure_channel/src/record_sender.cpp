/*
 * Builds encrypted records in a caller's buffer through the security function table, and splits
 * long data into pieces that each fit one record. The splitter knows nothing of encryption: it
 * hands each piece to a callback and passes on its result.
 */
#include "secure_channel/record_sender.h"

#include <algorithm>
#include <cstring>

namespace sc {

SECURITY_STATUS EncryptRecord(SecurityFunctionTable* table, CtxtHandle* context, std::vector<uint8_t>& sendBuffer,
                              const uint8_t* data, int length, std::size_t* recordLength) {
  if (table == nullptr) return SEC_E_INVALID_HANDLE;
  SecPkgContext_StreamSizes sizes;
  SECURITY_STATUS status = table->QueryStreamSizes(context, &sizes);
  if (status != SEC_E_OK) return status;
  std::size_t size = sendBuffer.size();
  // The clamp makes the room 0, not a wrapped huge number, when header and trailer exceed the
  // buffer. A buffer of 100 with 5 and 36 leaves 59.
  std::size_t room = size - std::min<std::size_t>(size, sizes.cbHeader + sizes.cbTrailer);
  if (length < 0 || static_cast<std::size_t>(length) > room || (length > 0 && data == nullptr)) {
    return SEC_E_INVALID_PARAMETER;
  }
  uint8_t* record = sendBuffer.data();
  auto dataLength = static_cast<std::size_t>(length);
  if (dataLength > 0) std::memcpy(record + sizes.cbHeader, data, dataLength);
  SecBuffer buffers[4];
  buffers[0] = SecBuffer{sizes.cbHeader, SECBUFFER_STREAM_HEADER, record};
  buffers[1] = SecBuffer{static_cast<uint32_t>(dataLength), SECBUFFER_DATA, record + sizes.cbHeader};
  buffers[2] = SecBuffer{sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record + sizes.cbHeader + dataLength};
  buffers[3] = SecBuffer{0, SECBUFFER_EMPTY, nullptr};
  SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
  status = table->EncryptMessage(context, 0, &message, 0);
  // EncryptMessage may shorten the trailer, so the record's length is summed from the descriptors
  // after the call, and is set only on success.
  if (status != SEC_E_OK) return status;
  *recordLength = std::size_t{buffers[0].cbBuffer} + buffers[1].cbBuffer + buffers[2].cbBuffer;
  return SEC_E_OK;
}

}  // namespace sc

#include "platform/time.h"
#include "secure_channel/record_receiver.h"
#include "secure_channel/timings.h"

namespace sc {

// Data that fits one piece, even an empty one, takes a single call without a pause. Otherwise the
// result is the last piece's, not a sum, and a -1 stops the loop with earlier pieces already
// handed over.
int SendInRecords(const uint8_t* data, int length, const std::function<int(const uint8_t*, int)>& sendRecord) {
  constexpr int kPiece = static_cast<int>(kLargestPlaintext);
  if (length <= kPiece) return sendRecord(data, length);
  int result = -1;
  for (int offset = 0; offset < length; offset += kPiece) {
    int piece = std::min(kPiece, length - offset);
    result = sendRecord(data + offset, piece);
    if (result == -1) return -1;
    platform::Sleep(timings::Scaled(timings::kSplitSendPauseMs));
  }
  return result;
}

}  // namespace sc
