#include "secure_channel/record_receiver.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace sc {

RecordReceiver::RecordReceiver() : accumulation_(kAccumulationBufferSize) {}

void RecordReceiver::Clear() {
  pendingOffset_ = 0;
  pendingCount_ = 0;
  waiting_.clear();
  waiting_.shrink_to_fit();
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

int RecordReceiver::Decrypt(SecurityFunctionTable* table, CtxtHandle* context, uint8_t* buffer, int length,
                            std::size_t capacity, bool nested, uint8_t** second, int* secondLength) {
  const bool handOut = !nested && second != nullptr && secondLength != nullptr;
  if (handOut) {
    *second = nullptr;
    *secondLength = 0;
  }
  if (table == nullptr || buffer == nullptr || length < 0) return 0;
  // What waits from earlier calls goes first. Without a block to hand out, a buffer's
  // worth of it is all this call delivers, so what waits never grows past a buffer and
  // one record; the records stay pending meanwhile. The second record's plaintext goes
  // to the block only: the buffer holds what waited and the first record.
  Piece pieces[3];
  if (!waiting_.empty()) pieces[0] = Piece{waiting_.data(), waiting_.size()};
  int records = handOut ? 2 : (waiting_.size() < capacity ? 1 : 0);
  std::size_t slot = 1;
  if (!nested) {
    const auto received = static_cast<std::size_t>(length);
    // With nothing pending or waiting, the first record is opened where the socket left
    // it, and only the bytes behind it are kept.
    std::size_t keep = received;
    if (pendingCount_ == 0 && waiting_.empty() && received > 0) {
      std::size_t extraCount = 0;
      const Opened opened = OpenRecordAt(table, context, buffer, received, &pieces[1], &extraCount);
      if (opened == Opened::kRecord) {
        keep = extraCount;
        slot = 2;
        --records;
      } else {
        // Dropped, or no whole record yet: then the bytes wait, and nothing else does.
        keep = opened == Opened::kDropped ? 0 : received;
        records = 0;
      }
    }
    if (!Append(buffer + (received - keep), keep)) {
      lastError_ = kErrorBacklogFull;
      Clear();
      return 0;
    }
  }
  for (; records > 0; --records, ++slot) {
    std::size_t extraCount = 0;
    const Opened opened = OpenRecordAt(table, context, accumulation_.data() + pendingOffset_, pendingCount_,
                                       &pieces[slot], &extraCount);
    if (opened == Opened::kNone) break;
    if (opened == Opened::kDropped) {
      pendingOffset_ = 0;
      pendingCount_ = 0;
      break;
    }
    // The bytes behind the record stay where they are: the plaintext in front of them
    // is still to be copied out.
    pendingOffset_ += pendingCount_ - extraCount;
    pendingCount_ = extraCount;
  }
  const std::size_t forBuffer = std::min(capacity, pieces[0].length + pieces[1].length);
  const int result = Distribute(pieces, 3, buffer, forBuffer, handOut, second, secondLength);
  if (pendingCount_ == 0) pendingOffset_ = 0;
  return result;
}

RecordReceiver::Opened RecordReceiver::OpenRecordAt(SecurityFunctionTable* table, CtxtHandle* context,
                                                    uint8_t* bytes, std::size_t count, Piece* plain,
                                                    std::size_t* extraCount) {
  if (count == 0) return Opened::kNone;
  SecBuffer buffers[4];
  buffers[0] = SecBuffer{static_cast<uint32_t>(count), SECBUFFER_DATA, bytes};
  SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
  SECURITY_STATUS status = table->DecryptMessage(context, &message, 0, nullptr);
  if (status == SEC_E_INCOMPLETE_MESSAGE) return Opened::kNone;
  // Failures, renegotiation requests and the peer's close notification alike: the
  // pending bytes go, nothing more is delivered and nothing is closed.
  if (status != SEC_E_OK) return Opened::kDropped;
  const SecBuffer* data = nullptr;
  const SecBuffer* extra = nullptr;
  for (int i = 1; i < 4; ++i) {
    if (data == nullptr && buffers[i].BufferType == SECBUFFER_DATA) data = &buffers[i];
    if (extra == nullptr && buffers[i].BufferType == SECBUFFER_EXTRA) extra = &buffers[i];
  }
  if (data != nullptr) {
    *plain = Piece{static_cast<const uint8_t*>(data->pvBuffer), data->cbBuffer};
  } else {
    lastError_ = kErrorNoPlaintext;
  }
  *extraCount = extra != nullptr ? std::min<std::size_t>(extra->cbBuffer, count) : 0;
  return Opened::kRecord;
}

int RecordReceiver::Distribute(const Piece* pieces, std::size_t count, uint8_t* buffer, std::size_t forBuffer,
                               bool handOut, uint8_t** second, int* secondLength) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += pieces[i].length;
  const std::size_t placed = std::min({total, forBuffer, static_cast<std::size_t>(INT_MAX)});
  const std::size_t rest = total - placed;
  std::unique_ptr<uint8_t[]> block;
  if (handOut && rest > 0 && rest <= static_cast<std::size_t>(INT_MAX)) block.reset(new (std::nothrow) uint8_t[rest]);
  // Without a block (none asked for, or no memory for it) the rest waits for the next
  // call. It is gathered apart, since the first piece may be the waiting bytes themselves.
  std::vector<uint8_t> stillWaiting(block ? 0 : rest);
  uint8_t* restOut = block ? block.get() : stillWaiting.data();
  std::size_t position = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Piece& piece = pieces[i];
    if (piece.length == 0) continue;
    std::size_t offset = 0;
    if (position < placed) {
      offset = std::min(piece.length, placed - position);
      // The first record may have been opened inside the buffer itself, its plaintext
      // already in place.
      if (buffer + position != piece.bytes) std::memmove(buffer + position, piece.bytes, offset);
    }
    if (piece.length > offset) {
      std::memcpy(restOut + (position + offset - placed), piece.bytes + offset, piece.length - offset);
    }
    position += piece.length;
  }
  waiting_.swap(stillWaiting);
  if (block) {
    *second = block.release();
    *secondLength = static_cast<int>(rest);
  }
  return static_cast<int>(placed);
}

}  // namespace sc
