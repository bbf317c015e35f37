#pragma once
// The receive half of the record layer of one connection: received bytes gather in an
// accumulation buffer, the first whole record is decrypted in place, and a second
// record of the same receive is handed out as its own block. The client and the server
// side each own one.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "secure_channel/sspi.h"

namespace sc {

inline constexpr std::size_t kLargestPlaintext = 16000;
inline constexpr std::size_t kAccumulationBufferSize = 32400;
inline constexpr std::size_t kClientOverflowSize = 32000;
inline constexpr std::size_t kServerOverflowSize = 32400;
// Pending bytes beyond the accumulation buffer are kept (nothing received is lost) up to
// this bound; a peer that outruns it breaks the stream.
inline constexpr std::size_t kLargestBacklog = 1024 * 1024;
inline constexpr int kErrorNoPlaintext = 10107;  // a decrypted record without a data buffer
inline constexpr int kErrorBacklogFull = 10055;  // WSAENOBUFS

class RecordReceiver {
 public:
  explicit RecordReceiver(std::size_t overflowSize);

  // Appends `length` new bytes (unless nested) and decrypts the first pending record into
  // `buffer` (at most min(capacity, 16000) bytes). Returns the plaintext bytes placed
  // there, 0 when there is nothing to deliver. With `second` given, a second record of
  // the pending bytes, together with any plaintext of the first record that did not fit,
  // comes out as a new block (free it with delete[]) and its length.
  int Decrypt(SecurityFunctionTable* table, CtxtHandle* context, uint8_t* buffer, int length,
              std::size_t capacity, bool nested, uint8_t** second, int* secondLength);

  // Puts bytes in front of everything that arrives later (what followed a handshake).
  bool AddPending(const uint8_t* bytes, std::size_t count);
  void Clear();

  std::size_t pendingCount() const { return pendingCount_; }
  std::size_t overflowLength() const { return overflowLength_; }
  int lastError() const { return lastError_; }

 private:
  struct OpenedRecord;

  bool Append(const uint8_t* bytes, std::size_t count);
  // The steps of Decrypt: the first pending record decrypted (false when there is none to
  // deliver), its plaintext into the caller's buffer and the overflow, the bytes behind it
  // kept pending, and the second block made.
  bool OpenFirstRecord(SecurityFunctionTable* table, CtxtHandle* context, OpenedRecord* record);
  int Deliver(const OpenedRecord& record, uint8_t* buffer, std::size_t capacity);
  void KeepBytesBehind(std::size_t extraCount, bool nested);
  void HandOutSecondBlock(SecurityFunctionTable* table, CtxtHandle* context, uint8_t** second, int* secondLength);

  std::vector<uint8_t> accumulation_;
  std::size_t pendingOffset_ = 0;
  std::size_t pendingCount_ = 0;
  std::vector<uint8_t> overflow_;
  std::size_t overflowLength_ = 0;
  int lastError_ = 0;
};

}  // namespace sc
