/*
 * Checks fixed-width reads and writes at arbitrary offsets in a byte span, in low-byte-first and
 * high-byte-first order. Written values are compared with hand-laid bytes before they are read
 * back, so a writer and a reader that share the same wrong order still fail. Accesses that don't
 * fit must change nothing and read as 0.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "byte_order.h"

namespace {

using namespace byte_order;

TEST(ByteOrder, FieldsLandLowByteFirstAtAnyOffsetAndReadBack) {
  // Odd offsets as well: wire records put fields wherever their layout says.
  for (std::size_t offset : {0u, 1u, 3u}) {
    SCOPED_TRACE(offset);
    std::vector<uint8_t> bytes(offset + 6, 0xEE);
    WriteLe16(bytes, offset, 0xA1B2);
    WriteLe32(bytes, offset + 2, 0xC3D4E5F6);
    std::vector<uint8_t> expected(offset, 0xEE);
    expected.insert(expected.end(), {0xB2, 0xA1, 0xF6, 0xE5, 0xD4, 0xC3});
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(ReadLe16(bytes, offset), 0xA1B2);
    EXPECT_EQ(ReadLe32(bytes, offset + 2), 0xC3D4E5F6u);
  }
}

TEST(ByteOrder, TlsRecordLengthIsReadHighByteFirst) {
  const std::array<uint8_t, 5> header = {0x17, 0x03, 0x03, 0x40, 0x11};
  EXPECT_EQ(ReadBe16(header, 3), 0x4011);
  EXPECT_EQ(ReadLe16(header, 3), 0x1140);
}

TEST(ByteOrder, NothingIsReadOrWrittenPastTheEndOfTheSpan) {
  constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max();
  struct Case {
    const char* what;
    std::size_t size;
    std::size_t offset;
    bool roomFor16;
  };
  // In the overflow row the offset is 2 below zero modulo the word size, so offset + 2 wraps to 0
  // and would pass a naive comparison with the size.
  const Case cases[] = {
      {"empty", 0, 0, false},
      {"one byte left", 3, 2, false},
      {"offset at the end", 4, 4, false},
      {"offset past the end", 4, 9, false},
      {"offset that overflows", 4, kHuge - 1, false},
      {"three bytes", 3, 0, true},
      {"three bytes left", 5, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The span covers the first `size` bytes; the guard bytes behind it must stay, and
    // a read that reached them would see 0x5A.
    std::vector<uint8_t> storage(c.size + 4, 0x5A);
    const std::vector<uint8_t> untouched = storage;
    // The span ends before the storage does, so a stray write lands in owned memory and shows up
    // in the final comparison.
    std::span<uint8_t> bytes(storage.data(), c.size);
    WriteLe32(bytes, c.offset, 0x01020304);
    EXPECT_EQ(ReadLe32(bytes, c.offset), 0u);
    if (c.roomFor16) {
      EXPECT_EQ(ReadLe16(bytes, c.offset), 0x5A5A);
    } else {
      WriteLe16(bytes, c.offset, 0x0102);
      EXPECT_EQ(ReadLe16(bytes, c.offset), 0);
      EXPECT_EQ(ReadBe16(bytes, c.offset), 0);
    }
    EXPECT_EQ(storage, untouched);
  }
}

}  // namespace
