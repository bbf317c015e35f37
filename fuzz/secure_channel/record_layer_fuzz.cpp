// The record layer's receive buffering under random receive boundaries and garbage,
// over the framing-only security package: no read or write outside a buffer, every
// delivery within its bounds, and never more plaintext than bytes received.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "framing_table.h"
#include "secure_channel/record_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  sctest::FramingTable table;
  sc::CtxtHandle context{1, 1};
  sc::RecordReceiver receiver(input.ConsumeBool() ? sc::kClientOverflowSize : sc::kServerOverflowSize);
  std::size_t received = 0;
  std::size_t delivered = 0;
  while (input.remaining_bytes() > 0) {
    std::size_t chunk = input.ConsumeIntegralInRange<std::size_t>(0, 40000);
    std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(chunk);
    // Sometimes a whole framed record, so that deliveries happen often.
    if (input.ConsumeBool() && bytes.size() >= 5) {
      bytes[0] = 23;
      bytes[1] = 3;
      std::size_t body = std::min<std::size_t>(bytes.size() - 5, 18432);
      bytes[3] = static_cast<uint8_t>(body >> 8);
      bytes[4] = static_cast<uint8_t>(body);
    }
    received += bytes.size();
    std::size_t capacity = std::max<std::size_t>(bytes.size(), sc::kLargestPlaintext);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity]);
    if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), buffer.get());
    uint8_t* second = nullptr;
    int secondLength = 0;
    int n = receiver.Decrypt(&table, &context, buffer.get(), static_cast<int>(bytes.size()), sc::kLargestPlaintext,
                             false, &second, &secondLength);
    std::unique_ptr<uint8_t[]> owned(second);
    if (n < 0 || static_cast<std::size_t>(n) > sc::kLargestPlaintext) std::abort();
    if ((second == nullptr) != (secondLength == 0) || secondLength < 0) std::abort();
    for (int i = 0; i < secondLength; ++i) (void)*(second + i);  // the block really holds that many bytes
    delivered += static_cast<std::size_t>(n) + static_cast<std::size_t>(secondLength);
    if (delivered > received) std::abort();
  }
  return 0;
}
