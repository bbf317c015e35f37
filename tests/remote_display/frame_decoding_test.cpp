// Run decoding and the frame stream on scripted bytes, without sockets.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "apply_runs.h"
#include "byte_order.h"
#include "frame_stream_reader.h"
#include "remote_display/session/receive_exact.h"
#include "remote_display/session/recorder_codec.h"
#include "remote_display/session/screen_image.h"
#include "script_stream.h"

namespace remote_display {
namespace {

// Writes each word as two little-endian bytes. The words are pairs of run length and pixel value,
// but a test may pass an odd number of them to leave a length without its value.
std::vector<uint8_t> RunBytes(std::initializer_list<uint16_t> words) {
  std::vector<uint8_t> bytes(words.size() * 2);
  std::size_t i = 0;
  for (uint16_t word : words) byte_order::WriteLe16(bytes, 2 * i++, word);
  return bytes;
}

// A 4-byte aligned image with a guard band after it, to catch writes past the end.
struct GuardedImage {
  static constexpr uint16_t kGuard = 0xDEAD;
  // The storage is counted in 32-bit words that hold two pixels each, rounded up, with one spare.
  // A 4 by 2 image needs 8 pixels plus 8 guard pixels, which gives 17 / 2 + 1 = 9 words. The guard
  // value is first written over everything, then the image part is zeroed, so an unpainted pixel
  // reads as 0.
  GuardedImage(uint32_t strideArgument, uint32_t rowsArgument)
      : stride(strideArgument), rows(rowsArgument), words((stride * rows + 8 + 1) / 2 + 1) {
    std::fill_n(pixels(), stride * rows + 8, kGuard);
    std::fill_n(pixels(), stride * rows, uint16_t{0});
  }
  uint16_t* pixels() { return reinterpret_cast<uint16_t*>(words.data()); }
  // Looks at the eight pixels right after the image; a write further out would not be noticed
  // here.
  bool GuardIntact() {
    for (uint32_t i = 0; i < 8; ++i)
      if (pixels()[stride * rows + i] != kGuard) return false;
    return true;
  }
  // These must stay declared before words, whose initializer reads both of them.
  uint32_t stride, rows;
  std::vector<uint32_t> words;
};

TEST(ApplyRuns, RunsFollowEachOtherAndZeroLengthRunsDoNotAdvance) {
  GuardedImage image(4, 2);
  auto runs = RunBytes({3, 0x1111, 0, 0x9999, 2, 0x2222, 1, 0x3333});
  // The last argument counts 16-bit words, not bytes or runs. The result is the number of pixels
  // painted: 3 + 0 + 2 + 1 = 6, and 0x9999 appears nowhere.
  EXPECT_EQ(ApplyRuns(image.pixels(), 4, 2, runs.data(), runs.size() / 2), 6u);
  std::vector<uint16_t> expected = {0x1111, 0x1111, 0x1111, 0x2222, 0x2222, 0x3333, 0, 0};
  EXPECT_EQ(std::vector<uint16_t>(image.pixels(), image.pixels() + 8), expected);
  EXPECT_TRUE(image.GuardIntact());
}

TEST(ApplyRuns, OddStartsAndLengthsPaintExactlyTheirPixels) {
  // Every start within two 16-byte blocks and every length up to past three of them
  // (short runs, and long ones with their head, wide stores and tail), against a
  // one-pixel-at-a-time reference; the last runs end at the image's end.
  for (uint16_t start = 0; start < 17; ++start) {
    // The bound keeps start + length within the 48 pixels of the 24 by 2 image. With start 16 and
    // length 32, pixels 0 to 15 are 0x0001 and 16 to 47 are 0xABCD, so the second run also crosses
    // the row boundary at 24.
    for (uint16_t length = 1; length <= 48 - start; ++length) {
      GuardedImage image(24, 2);
      auto runs = start == 0 ? RunBytes({length, 0xABCD})
                             : RunBytes({start, 0x0001, length, 0xABCD});
      ApplyRuns(image.pixels(), 24, 2, runs.data(), runs.size() / 2);
      for (uint32_t i = 0; i < 48; ++i) {
        uint16_t want = i < start ? 0x0001 : (i < start + length ? 0xABCD : 0);
        ASSERT_EQ(image.pixels()[i], want) << "start " << start << " length " << length << " pixel " << i;
      }
      ASSERT_TRUE(image.GuardIntact());
    }
  }
}

TEST(ApplyRuns, RunsPastTheImageAreCutAndAnOddWordIsIgnored) {
  GuardedImage image(2, 2);
  // The first run paints 3 of the 4 pixels, the run of 60000 is cut to the one left, and the run
  // of 5 finds no room. The final 7 is a length without a value.
  auto runs = RunBytes({3, 0x1111, 60000, 0x2222, 5, 0x3333, 7});
  EXPECT_EQ(ApplyRuns(image.pixels(), 2, 2, runs.data(), runs.size() / 2), 4u);
  EXPECT_EQ(image.pixels()[3], 0x2222);
  EXPECT_TRUE(image.GuardIntact());

  GuardedImage odd(2, 2);
  auto lone = RunBytes({2, 0x4444, 3});
  // Here there is still room for two pixels, so the unpaired length 3 is left out because its
  // value is missing, not because the image is full.
  EXPECT_EQ(ApplyRuns(odd.pixels(), 2, 2, lone.data(), 3), 2u);
  EXPECT_EQ(odd.pixels()[2], 0);
}

TEST(ApplyRuns, EncodedImagesDecodeBackWithLongRunsSplit) {
  const uint32_t stride = 400, rows = 200;
  std::vector<uint16_t> source(stride * rows, 0x07E0);
  // A differing pixel at every 997th position breaks the picture into many runs, so a length that
  // is off by one would shift everything after it.
  for (uint32_t i = 0; i < source.size(); i += 997) source[i] = static_cast<uint16_t>(i);
  std::vector<uint16_t> words;
  EncodeRuns(source, source.size(), &words);
  std::vector<uint8_t> bytes(words.size() * 2);
  for (std::size_t i = 0; i < words.size(); ++i) byte_order::WriteLe16(bytes, 2 * i, words[i]);
  GuardedImage image(stride, rows);
  ApplyRuns(image.pixels(), stride, rows, bytes.data(), words.size());
  EXPECT_TRUE(std::equal(source.begin(), source.end(), image.pixels()));

  // A run length has to fit in 16 bits, so 80000 equal pixels become two runs, 65535 and 14465, or
  // four words.
  std::vector<uint16_t> flat(80000, 0x1234);
  words.clear();
  EncodeRuns(flat, flat.size(), &words);
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[0], 65535);
  EXPECT_EQ(words[2], 80000 - 65535);
}

TEST(ScreenImage, StrideRoundsOddWidthsUpAndCopiesClip) {
  // Rows are padded to a multiple of four bytes: 320 pixels take 640 bytes as they are, while 321
  // take 642 and are rounded up to 644.
  EXPECT_EQ(StrideBytes(320), 640u);
  EXPECT_EQ(StrideBytes(321), 644u);
  auto image = ScreenImage::Create(3, 2);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->stridePixels(), 4u);
  // Pixel 3 of each row is the padding pixel: painted, never shown.
  auto runs = RunBytes({3, 0x1111, 1, 0xFFFF, 4, 0x2222});
  image->ApplyRuns(runs.data(), runs.size() / 2);
  EXPECT_EQ(image->Snapshot(), (std::vector<uint16_t>{0x1111, 0x1111, 0x1111, 0x2222, 0x2222, 0x2222}));
  // Edges outside the 3 by 2 image are moved to its border. In the next check left 2 lies beyond
  // right 1, which must count as empty.
  EXPECT_EQ(image->Clip({-5, 1, 99, 99}), (Rect{0, 1, 3, 2}));
  EXPECT_TRUE(image->Clip({2, 0, 1, 2}).empty());
  EXPECT_FALSE(ScreenImage::Create(0, 10));
  EXPECT_FALSE(ScreenImage::Create(10, -1));
}

// Rectangles as a recorder may send them: their extents are true (held at the largest
// 32-bit value) however far apart the edges lie, and the kept header is the part inside
// the image.
TEST(ScreenImage, HostileRectanglesHaveTrueExtentsAndClipToTheImage) {
  constexpr int32_t kMax = INT32_MAX;
  constexpr int32_t kMin = INT32_MIN;
  struct Case {
    Rect rect;
    int32_t width;
    int32_t height;
    Rect clipped;  // to a 320 × 240 image
  };
  // From -1 to the largest value is 2^31, one more than the type can hold, so the extent stays at
  // the maximum instead of turning negative. Reversed edges give extent 0. The last rectangle
  // keeps its extent of 100 but lies wholly outside, so it clips to an empty one at the corner
  // 320, 240.
  const Case cases[] = {
      {{kMin, kMin, kMax, kMax}, kMax, kMax, {0, 0, 320, 240}},
      {{-1, -1, kMax, kMax}, kMax, kMax, {0, 0, 320, 240}},
      {{0, 0, 100000, 100000}, 100000, 100000, {0, 0, 320, 240}},
      {{kMax, kMax, kMin, kMin}, 0, 0, {320, 240, 320, 240}},
      {{-5, 10, 5, 30}, 10, 20, {0, 10, 5, 30}},
      {{400, 300, 500, 400}, 100, 100, {320, 240, 320, 240}},
  };
  auto image = ScreenImage::Create(320, 240);
  ASSERT_TRUE(image);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rect.left << " " << c.rect.top << " " << c.rect.right << " " << c.rect.bottom);
    EXPECT_EQ(c.rect.width(), c.width);
    EXPECT_EQ(c.rect.height(), c.height);
    // Only the edges may change: the first two fields, 7 and 9, have to come back as they went in.
    const FrameHeader kept = image->ClipHeader(FrameHeader{7, 9, c.rect.left, c.rect.top, c.rect.right, c.rect.bottom});
    EXPECT_EQ((Rect{kept.left, kept.top, kept.right, kept.bottom}), c.clipped);
    EXPECT_EQ(kept.reserved, 7u);
    EXPECT_EQ(kept.count, 9u);
  }
}

// A frame stream script: two updates and a status message between them.
std::vector<uint8_t> TwoUpdatesScript() {
  std::vector<uint8_t> script;
  std::vector<uint16_t> first = {8, 0x1111};          // the whole first row
  AppendFrameUpdate({0, 0, 0, 0, 8, 1}, first, false, &script);
  auto status = EncodeStatusMessage(51, true);
  script.insert(script.end(), status.begin(), status.end());
  std::vector<uint16_t> second = {3, 0x2222};         // the first three pixels only
  AppendFrameUpdate({0, 0, 0, 0, 3, 1}, second, false, &script);
  return script;
}

// Reads of 1, 3 and 7 bytes end in the middle of fields, so the reader has to join the pieces. A
// new peer, stream and image for each size keep the results independent.
TEST(FrameStreamReader, SplitReadsGiveTheSameResultAsWholeOnes) {
  const std::vector<uint8_t> script = TwoUpdatesScript();
  for (std::size_t split : {std::size_t{1}, std::size_t{3}, std::size_t{7}, script.size()}) {
    auto peer = std::make_shared<test::ScriptPeer>();
    peer->set_maxPerRead(split);
    peer->Feed(script);
    peer->ClosePeer();
    test::ScriptStream stream(peer);
    auto image = ScreenImage::Create(8, 2);
    FrameStreamReader reader(stream, RunBufferBytesFor(8));
    FlagsWord flags;
    FrameHeader header;
    uint32_t code = 0;
    // Each message starts with its flags word, and status() decides which call must follow:
    // ReadStatusCode for a status message, ReadFrameUpdate otherwise. The wrong call would take
    // the bytes for something else and lose the message boundary.
    ASSERT_TRUE(reader.ReadFlags(&flags));
    ASSERT_FALSE(flags.status());
    ASSERT_TRUE(reader.ReadFrameUpdate(*image, &header));
    ASSERT_TRUE(reader.ReadFlags(&flags));
    ASSERT_TRUE(flags.status());
    EXPECT_TRUE(flags.secureZone());
    ASSERT_TRUE(reader.ReadStatusCode(&code));
    EXPECT_EQ(code, 51u);
    ASSERT_TRUE(reader.ReadFlags(&flags));
    ASSERT_TRUE(reader.ReadFrameUpdate(*image, &header));
    EXPECT_EQ(header.right, 3);
    // Pixels beyond the second update's runs keep the first update's values.
    std::vector<uint16_t> want(16, 0);
    // The second update overwrites only three pixels, leaving three of 0x2222, five of 0x1111 and
    // an untouched second row of zeros.
    std::fill_n(want.begin(), 8, 0x1111);
    std::fill_n(want.begin(), 3, 0x2222);
    EXPECT_EQ(image->Snapshot(), want) << "split " << split;
    EXPECT_FALSE(reader.ReadFlags(&flags)) << "the recorder closed the connection";
    if (split == 1) {
      // At one byte per read the script needs at least as many reads as it has bytes, which shows
      // that the limit really took effect.
      EXPECT_GT(peer->reads(), static_cast<int>(script.size()) - 1);
    }
  }
}

TEST(FrameStreamReader, CountZeroRepaintsFromTheUnchangedImage) {
  auto peer = std::make_shared<test::ScriptPeer>();
  std::vector<uint8_t> script;
  // The braces make a vector of two words, one run of 16 pixels. It fills the whole 8 by 2 image
  // although the header's rectangle is smaller: runs start at the image's first pixel and are not
  // confined to the rectangle.
  AppendFrameUpdate({0, 0, 1, 1, 4, 2}, std::vector<uint16_t>{16, 0x5555}, false, &script);
  AppendFrameUpdate({0, 0, 1, 1, 4, 2}, std::vector<uint16_t>{}, false, &script);
  peer->Feed(script);
  test::ScriptStream stream(peer);
  auto image = ScreenImage::Create(8, 2);
  FrameStreamReader reader(stream, RunBufferBytesFor(8));
  FlagsWord flags;
  FrameHeader header;
  ASSERT_TRUE(reader.ReadFlags(&flags) && reader.ReadFrameUpdate(*image, &header));
  // An update without run data still succeeds and hands its header over, so the caller learns
  // which rectangle to repaint.
  ASSERT_TRUE(reader.ReadFlags(&flags) && reader.ReadFrameUpdate(*image, &header));
  EXPECT_EQ(header.count, 0u);
  EXPECT_EQ(image->Snapshot(), std::vector<uint16_t>(16, 0x5555));
}

TEST(FrameStreamReader, ExcessRunDataIsReadAndDroppedSoTheStreamStaysInStep) {
  auto peer = std::make_shared<test::ScriptPeer>();
  peer->set_maxPerRead(5);
  std::vector<uint8_t> script;
  // 20 runs where the buffer takes 4 (16 bytes): the first four paint, the rest go.
  std::vector<uint16_t> words;
  for (uint16_t i = 0; i < 20; ++i) {
    words.push_back(1);
    words.push_back(static_cast<uint16_t>(0x100 + i));
  }
  AppendFrameUpdate({0, 0, 0, 0, 4, 1}, words, false, &script);
  auto status = EncodeStatusMessage(0, false);
  script.insert(script.end(), status.begin(), status.end());
  peer->Feed(script);
  test::ScriptStream stream(peer);
  auto image = ScreenImage::Create(8, 2);
  // The 16 bytes are given directly instead of through RunBufferBytesFor, to make the buffer
  // smaller than the update.
  FrameStreamReader reader(stream, 16);
  FlagsWord flags;
  FrameHeader header;
  // Starts at 99 because the expected code is 0; a code that was never written would otherwise
  // pass.
  uint32_t code = 99;
  ASSERT_TRUE(reader.ReadFlags(&flags) && reader.ReadFrameUpdate(*image, &header));
  // The update has 20 runs of two words, 40 in all. The buffer holds 8 of them, so 32 are read and
  // thrown away.
  EXPECT_EQ(reader.droppedWords(), 32u);
  ASSERT_TRUE(reader.ReadFlags(&flags));
  EXPECT_TRUE(flags.status()) << "the next message is read at its true start";
  ASSERT_TRUE(reader.ReadStatusCode(&code));
  EXPECT_EQ(code, 0u);
  auto pixels = image->Snapshot();
  // The fourth run is the last one kept and paints pixel 3 with 0x103. Pixel 4 still being 0 shows
  // that the fifth run was not applied.
  EXPECT_EQ(pixels[3], 0x103);
  EXPECT_EQ(pixels[4], 0);
}

TEST(FrameStreamReader, ACutUpdateFailsTheRead) {
  auto peer = std::make_shared<test::ScriptPeer>();
  std::vector<uint8_t> script;
  AppendFrameUpdate({0, 0, 0, 0, 4, 1}, std::vector<uint16_t>{4, 1, 4, 2}, false, &script);
  // Only the last byte of the run data is removed, so the flags can still be read and the failure
  // comes from the update itself. Closing the peer makes sure that the byte cannot arrive later.
  script.resize(script.size() - 1);
  peer->Feed(script);
  peer->ClosePeer();
  test::ScriptStream stream(peer);
  auto image = ScreenImage::Create(8, 2);
  FrameStreamReader reader(stream, RunBufferBytesFor(8));
  FlagsWord flags;
  FrameHeader header;
  ASSERT_TRUE(reader.ReadFlags(&flags));
  EXPECT_FALSE(reader.ReadFrameUpdate(*image, &header));
}

TEST(ReceiveExact, FailsOnClosedStreamsAndPeerClose) {
  auto peer = std::make_shared<test::ScriptPeer>();
  test::ScriptStream stream(peer);
  uint8_t buffer[4];
  peer->Feed(std::vector<uint8_t>{1, 2});
  peer->ClosePeer();
  // A partial read is reported as -1, not as the two bytes that did arrive, so callers get either
  // the full length or a failure.
  EXPECT_EQ(ReceiveExact(stream, buffer, 4), -1) << "two bytes then the peer closed";
  auto closed = std::make_shared<test::ScriptPeer>();
  closed->Feed(std::vector<uint8_t>{1, 2, 3, 4});
  test::ScriptStream closedStream(closed);
  // All four bytes are waiting at the peer, yet the read fails: closing this side counts for more
  // than the data still available.
  closedStream.Close();
  EXPECT_EQ(ReceiveExact(closedStream, buffer, 4), -1) << "closed from this side";
  auto ok = std::make_shared<test::ScriptPeer>();
  // One byte per read makes ReceiveExact go on reading until all four are in the buffer.
  ok->set_maxPerRead(1);
  ok->Feed(std::vector<uint8_t>{1, 2, 3, 4});
  test::ScriptStream okStream(ok);
  EXPECT_EQ(ReceiveExact(okStream, buffer, 4), 4);
  EXPECT_EQ(buffer[3], 4);
}

}  // namespace
}  // namespace remote_display
