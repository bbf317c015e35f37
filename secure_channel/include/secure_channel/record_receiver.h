#pragma once
// The receive half of the record layer of one connection: received bytes gather in an
// accumulation buffer, whole records are decrypted in place, and their plaintext leaves
// in the order it was sent: first into the caller's buffer, then (for a caller that
// takes one) in a second block, and whatever neither could take waits for the next call.
// The client and the server side each own one.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "secure_channel/sspi.h"

namespace sc {

inline constexpr std::size_t kLargestPlaintext = 16000;
// What a peer may put into one record: the protocol's limit, not this system's 16000.
inline constexpr std::size_t kLargestRecordPlaintext = 16384;
inline constexpr std::size_t kAccumulationBufferSize = 32400;
// Pending bytes beyond the accumulation buffer are kept (nothing received is lost) up to
// this bound; a peer that outruns it breaks the stream.
inline constexpr std::size_t kLargestBacklog = 1024 * 1024;
inline constexpr int kErrorNoPlaintext = 10107;  // a decrypted record without a data buffer
inline constexpr int kErrorBacklogFull = 10055;  // WSAENOBUFS

class RecordReceiver {
 public:
  RecordReceiver();

  // Appends `length` new bytes (unless nested) and decrypts the first pending record.
  // Plaintext that waits from earlier calls comes first, then the record's; up to
  // `capacity` bytes of it are placed in `buffer` and their count returned, 0 when there
  // is nothing to deliver. With `second` given (and not nested), a second pending record
  // is decrypted too, and whatever of the first part did not fit the buffer, followed by
  // the second record's plaintext, comes out as a new block (free it with delete[]) and
  // its length. Without it the rest waits for the next call, and no record is decrypted
  // while a buffer's worth already waits.
  int Decrypt(SecurityFunctionTable* table, CtxtHandle* context, uint8_t* buffer, int length,
              std::size_t capacity, bool nested, uint8_t** second, int* secondLength);

  // Puts bytes in front of everything that arrives later (what followed a handshake).
  bool AddPending(const uint8_t* bytes, std::size_t count);
  void Clear();

  // Received bytes not yet decrypted, and decrypted bytes not yet delivered.
  std::size_t pendingCount() const { return pendingCount_; }
  std::size_t waitingPlaintext() const { return waiting_.size(); }
  int lastError() const { return lastError_; }

 private:
  // A run of plaintext bytes on its way out.
  struct Piece {
    const uint8_t* bytes = nullptr;
    std::size_t length = 0;
  };
  enum class Opened { kNone, kRecord, kDropped };

  bool Append(const uint8_t* bytes, std::size_t count);
  // Decrypts the record at the start of `count` bytes in place; its plaintext (if any)
  // lands in *plain and the count of the bytes behind it in *extraCount. kNone: no whole
  // record yet; kDropped: the bytes are to be dropped.
  Opened OpenRecordAt(SecurityFunctionTable* table, CtxtHandle* context, uint8_t* bytes, std::size_t count,
                      Piece* plain, std::size_t* extraCount);
  // Copies the pieces, in order: the first `forBuffer` bytes into the buffer, the rest
  // into a new block (when handed out) or the waiting bytes.
  int Distribute(const Piece* pieces, std::size_t count, uint8_t* buffer, std::size_t forBuffer, bool handOut,
                 uint8_t** second, int* secondLength);

  std::vector<uint8_t> accumulation_;
  std::size_t pendingOffset_ = 0;
  std::size_t pendingCount_ = 0;
  std::vector<uint8_t> waiting_;
  int lastError_ = 0;
};

}  // namespace sc
