#include "secure_channel/record_receiver.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace sc {

RecordReceiver::RecordReceiver(std::size_t overflowSize)
    : accumulation_(kAccumulationBufferSize), overflow_(overflowSize) {}

void RecordReceiver::Clear() {
  pendingOffset_ = 0;
  pendingCount_ = 0;
  overflowLength_ = 0;
  if (accumulation_.size() > kAccumulationBufferSize) {
    accumulation_.resize(kAccumulationBufferSize);
    accumulation_.shrink_to_fit();
  }
}

bool RecordReceiver::AddPending(const uint8_t* bytes, std::size_t count) { return Append(bytes, count); }

bool RecordReceiver::Append(const uint8_t* bytes, std::size_t count) {
  if (count == 0) return true;
  if (bytes == nullptr) return false;
  if (accumulation_.size() - pendingOffset_ - pendingCount_ < count) {
    // Move the pending bytes to the start first; when even that leaves too little room
    // the buffer grows, so that no received byte is dropped.
    if (pendingCount_ > 0 && pendingOffset_ > 0) {
      std::memmove(accumulation_.data(), accumulation_.data() + pendingOffset_, pendingCount_);
    }
    pendingOffset_ = 0;
    if (accumulation_.size() - pendingCount_ < count) {
      if (pendingCount_ + count > kLargestBacklog) return false;
      accumulation_.resize(pendingCount_ + count);
    }
  }
  std::memcpy(accumulation_.data() + pendingOffset_ + pendingCount_, bytes, count);
  pendingCount_ += count;
  return true;
}

// The first pending record after its decryption in place.
struct RecordReceiver::OpenedRecord {
  const uint8_t* plain = nullptr;  // null when the package gave no data buffer
  std::size_t plainLength = 0;
  std::size_t extraCount = 0;  // the bytes behind the record, at the end of the pending ones
};

int RecordReceiver::Decrypt(SecurityFunctionTable* table, CtxtHandle* context, uint8_t* buffer, int length,
                            std::size_t capacity, bool nested, uint8_t** second, int* secondLength) {
  if (table == nullptr || buffer == nullptr || length < 0) return 0;
  if (!nested && !Append(buffer, static_cast<std::size_t>(length))) {
    lastError_ = kErrorBacklogFull;
    Clear();
    return 0;
  }
  if (pendingCount_ == 0) return 0;
  OpenedRecord record;
  if (!OpenFirstRecord(table, context, &record)) return 0;
  const int result = Deliver(record, buffer, capacity);
  KeepBytesBehind(record.extraCount, nested);
  if (!nested && second != nullptr && secondLength != nullptr) HandOutSecondBlock(table, context, second, secondLength);
  return result;
}

bool RecordReceiver::OpenFirstRecord(SecurityFunctionTable* table, CtxtHandle* context, OpenedRecord* record) {
  uint8_t* pending = accumulation_.data() + pendingOffset_;
  SecBuffer buffers[4];
  buffers[0] = SecBuffer{static_cast<uint32_t>(pendingCount_), SECBUFFER_DATA, pending};
  SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
  SECURITY_STATUS status = table->DecryptMessage(context, &message, 0, nullptr);
  if (status == SEC_E_INCOMPLETE_MESSAGE) return false;
  if (status != SEC_E_OK) {
    // Failures, renegotiation requests and the peer's close notification alike: the
    // pending bytes go, nothing is delivered and nothing is closed.
    pendingOffset_ = 0;
    pendingCount_ = 0;
    return false;
  }
  const SecBuffer* data = nullptr;
  const SecBuffer* extra = nullptr;
  for (int i = 1; i < 4; ++i) {
    if (data == nullptr && buffers[i].BufferType == SECBUFFER_DATA) data = &buffers[i];
    if (extra == nullptr && buffers[i].BufferType == SECBUFFER_EXTRA) extra = &buffers[i];
  }
  if (data != nullptr) {
    record->plain = static_cast<const uint8_t*>(data->pvBuffer);
    record->plainLength = data->cbBuffer;
  }
  record->extraCount = extra != nullptr ? std::min<std::size_t>(extra->cbBuffer, pendingCount_) : 0;
  return true;
}

int RecordReceiver::Deliver(const OpenedRecord& record, uint8_t* buffer, std::size_t capacity) {
  if (record.plain == nullptr) {
    lastError_ = kErrorNoPlaintext;
    return 0;
  }
  std::size_t room = std::min(capacity, kLargestPlaintext);
  std::size_t copied = std::min(record.plainLength, room);
  if (copied > 0) std::memcpy(buffer, record.plain, copied);
  if (record.plainLength > copied) {
    overflowLength_ = std::min(record.plainLength - copied, overflow_.size());
    std::memcpy(overflow_.data(), record.plain + copied, overflowLength_);
  }
  return static_cast<int>(copied);
}

void RecordReceiver::KeepBytesBehind(std::size_t extraCount, bool nested) {
  if (extraCount == 0) {
    pendingOffset_ = 0;
    pendingCount_ = 0;
  } else if (nested) {
    pendingOffset_ += pendingCount_ - extraCount;
    pendingCount_ = extraCount;
  } else {
    std::memmove(accumulation_.data(), accumulation_.data() + pendingOffset_ + pendingCount_ - extraCount, extraCount);
    pendingOffset_ = 0;
    pendingCount_ = extraCount;
  }
}

void RecordReceiver::HandOutSecondBlock(SecurityFunctionTable* table, CtxtHandle* context, uint8_t** second,
                                        int* secondLength) {
  *second = nullptr;
  *secondLength = 0;
  if (pendingCount_ == 0 && overflowLength_ == 0) return;
  // The block holds what did not fit the caller's buffer, then the next record's plaintext.
  std::size_t held = overflowLength_;
  std::size_t blockSize = held + pendingCount_;
  std::unique_ptr<uint8_t[]> block(new uint8_t[blockSize]());
  if (held > 0) std::memcpy(block.get(), overflow_.data(), held);
  overflowLength_ = 0;
  int next = 0;
  if (pendingCount_ > 0) {
    next = Decrypt(table, context, block.get() + held, static_cast<int>(pendingCount_), pendingCount_, true, nullptr,
                   nullptr);
  }
  if (held + static_cast<std::size_t>(next) >= 1) {
    *second = block.release();
    *secondLength = static_cast<int>(held) + next;
  }
}

}  // namespace sc
