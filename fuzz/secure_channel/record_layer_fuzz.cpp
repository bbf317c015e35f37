// The record layer's receive buffering over a package that really encrypts: messages of
// up to a full record are sealed, the stream is cut at random receive boundaries, now
// and then spoilt by a flipped byte or a foreign record, and fed to the receiver with
// and without a second block and with buffers of several sizes. Every delivery stays
// within its bounds, and what comes out is exactly what was sent, in order; once the
// stream was spoilt, a prefix of it.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sealing_table.h"
#include "secure_channel/record_receiver.h"
#include "secure_channel/record_sender.h"

namespace {

constexpr std::size_t kCapacities[] = {1024, 16000, 16384, 32768};

// The byte at `position` of the plaintext stream: it differs from its neighbours, so a
// lost, doubled or moved run of bytes shows.
uint8_t StreamByte(std::size_t position) { return static_cast<uint8_t>((position * 131) ^ (position >> 8)); }

struct Run {
  sctest::SealingTable table;
  sc::CtxtHandle sender{1, 1};
  sc::CtxtHandle receiver{2, 2};
  sc::RecordReceiver records;
  std::vector<uint8_t> sendBuffer = std::vector<uint8_t>(16384 + 64);
  std::vector<uint8_t> wire;  // sealed, not yet received
  std::size_t wireRead = 0;
  std::size_t sent = 0;
  std::string delivered;
  bool spoilt = false;

  void Send(std::size_t length) {
    std::vector<uint8_t> message(length);
    for (std::size_t i = 0; i < length; ++i) message[i] = StreamByte(sent + i);
    std::size_t recordLength = 0;
    if (sc::EncryptRecord(&table, &sender, sendBuffer, message.data(), static_cast<int>(length), &recordLength) !=
        sc::SEC_E_OK) {
      std::abort();
    }
    wire.insert(wire.end(), sendBuffer.begin(), sendBuffer.begin() + static_cast<std::ptrdiff_t>(recordLength));
    sent += length;
  }

  void Receive(std::size_t length, std::size_t capacity, bool withBlock) {
    length = std::min(length, wire.size() - wireRead);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[std::max(length, capacity)]);
    if (length > 0) std::memcpy(buffer.get(), wire.data() + wireRead, length);
    wireRead += length;
    uint8_t* second = nullptr;
    int secondLength = 0;
    int n = records.Decrypt(&table, &receiver, buffer.get(), static_cast<int>(length), capacity, false,
                            withBlock ? &second : nullptr, withBlock ? &secondLength : nullptr);
    std::unique_ptr<uint8_t[]> owned(second);
    if (n < 0 || static_cast<std::size_t>(n) > capacity) std::abort();
    if ((second == nullptr) != (secondLength == 0) || secondLength < 0) std::abort();
    delivered.append(reinterpret_cast<const char*>(buffer.get()), static_cast<std::size_t>(n));
    if (second != nullptr) delivered.append(reinterpret_cast<const char*>(second), static_cast<std::size_t>(secondLength));
    // What waits never grows past a buffer and a record.
    if (records.waitingPlaintext() > capacity + sc::kLargestRecordPlaintext) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Run run;
  for (int step = 0; step < 64 && input.remaining_bytes() > 0; ++step) {
    switch (input.ConsumeIntegralInRange<int>(0, 5)) {
      case 0:
        run.Send(input.ConsumeIntegralInRange<std::size_t>(0, sc::kLargestRecordPlaintext));
        break;
      case 1:
        run.Send(sc::kLargestRecordPlaintext);
        break;
      case 2: {
        // A foreign record: no data buffer (20), a close notification (21) or a
        // renegotiation request (22); the last two drop what was pending behind them.
        const auto type = static_cast<uint8_t>(input.ConsumeIntegralInRange<int>(20, 22));
        run.wire.insert(run.wire.end(), {type, 3, 3, 0, 2, 1, 0});
        if (type != 20) run.spoilt = true;
        break;
      }
      case 3:
        if (run.wire.size() > run.wireRead) {
          std::size_t at = input.ConsumeIntegralInRange<std::size_t>(run.wireRead, run.wire.size() - 1);
          run.wire[at] ^= input.ConsumeIntegralInRange<uint8_t>(1, 255);
          run.spoilt = true;
        }
        break;
      default:
        run.Receive(input.ConsumeIntegralInRange<std::size_t>(0, 40000),
                    kCapacities[input.ConsumeIntegralInRange<std::size_t>(0, 3)], input.ConsumeBool());
        break;
    }
  }
  // The rest of the wire, a record's worth at a time, each followed by empty receives
  // until nothing waits (a buffer of 1024 bytes takes 17 of them for a full record).
  const bool withBlock = input.ConsumeBool();
  const std::size_t capacity = kCapacities[input.ConsumeIntegralInRange<std::size_t>(0, 3)];
  auto drain = [&] {
    for (int i = 0; i < 4096 && (run.records.pendingCount() > 0 || run.records.waitingPlaintext() > 0); ++i) {
      const std::size_t delivered = run.delivered.size();
      const std::size_t pending = run.records.pendingCount();
      run.Receive(0, capacity, withBlock);
      // Only a partial record is pending.
      if (run.delivered.size() == delivered && run.records.pendingCount() == pending) break;
    }
  };
  drain();
  while (run.wireRead < run.wire.size()) {
    run.Receive(sc::kLargestRecordPlaintext, capacity, withBlock);
    drain();
  }
  // A peer that outruns the backlog bound breaks the stream on purpose.
  if (run.records.lastError() == sc::kErrorBacklogFull) run.spoilt = true;
  if (run.delivered.size() > run.sent) std::abort();
  for (std::size_t i = 0; i < run.delivered.size(); ++i) {
    if (static_cast<uint8_t>(run.delivered[i]) != StreamByte(i)) std::abort();
  }
  if (!run.spoilt && run.delivered.size() != run.sent) std::abort();
  return 0;
}
