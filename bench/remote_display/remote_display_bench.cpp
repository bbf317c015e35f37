// Run decoding beside plain fills of the same image in the same run: a fill with one
// 16-byte store per eight pixels (the wide fill that long runs are held to) and memset
// of the same bytes. Then the frame loop fed from a loopback socket. Figures, not
// assertions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "apply_runs.h"
#include "byte_order.h"
#include "reference_reporter.h"
#include "frame_stream_reader.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "remote_display/session/recorder_codec.h"
#include "remote_display/session/screen_image.h"
#include "remote_display/session/socket_stream.h"

namespace {

using namespace remote_display;

constexpr uint32_t kWidth = 1024, kHeight = 768, kPixels = kWidth * kHeight;

std::vector<uint8_t> ToWire(const std::vector<uint16_t>& words) {
  std::vector<uint8_t> bytes(words.size() * 2);
  for (std::size_t i = 0; i < words.size(); ++i) byte_order::WriteLe16(bytes, 2 * i, words[i]);
  return bytes;
}

// One run per row.
std::vector<uint16_t> LongRuns() {
  std::vector<uint16_t> words;
  for (uint32_t row = 0; row < kHeight; ++row) {
    words.push_back(kWidth);
    words.push_back(static_cast<uint16_t>(row * 37));
  }
  return words;
}

std::vector<uint16_t> OnePixelRuns() {
  std::vector<uint16_t> words;
  for (uint32_t i = 0; i < kPixels; ++i) {
    words.push_back(1);
    words.push_back(static_cast<uint16_t>(i));
  }
  return words;
}

// A screen as instruments show it: flat panels and backgrounds (long runs) with rows of
// text and trend curves in them (runs of one to a few pixels). Synthetic, with a fixed
// seed: about 30 % of the rows carry text.
std::vector<uint16_t> MixedScreen() {
  std::vector<uint16_t> image(kPixels);
  std::mt19937 random(976);
  for (uint32_t y = 0; y < kHeight; ++y) {
    uint16_t background = y < 40 ? 0x001F : (y < 700 ? 0xFFFF : 0x8410);
    uint16_t* row = image.data() + static_cast<std::size_t>(y) * kWidth;
    std::fill_n(row, kWidth, background);
    if ((y / 12) % 10 < 3) {
      for (uint32_t x = 0; x < kWidth;) {
        uint32_t length = 1 + random() % 4;
        uint16_t value = (random() % 3 == 0) ? 0x0000 : background;
        std::fill_n(row + x, std::min(length, kWidth - x), value);
        x += length;
      }
    }
    // A trend curve crossing the row.
    row[(y * 3 + 17) % kWidth] = 0xF800;
  }
  std::vector<uint16_t> words;
  EncodeRuns(image, image.size(), &words);
  return words;
}

struct Aligned {
  std::vector<uint32_t> words = std::vector<uint32_t>(kPixels / 2);
  uint16_t* pixels() { return reinterpret_cast<uint16_t*>(words.data()); }
};

void ApplyRunsCase(benchmark::State& state, const std::vector<uint16_t>& words) {
  const std::vector<uint8_t> wire = ToWire(words);
  Aligned image;
  for (auto _ : state) {
    ApplyRuns(image.pixels(), kWidth, kHeight, wire.data(), words.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPixels);
  state.counters["runs"] = static_cast<double>(words.size() / 2);
}

// The pixels of LongRuns, each row one value, with one 16-byte store per eight pixels:
// the wide fill.
void BM_Fill16Bytes(benchmark::State& state) {
  Aligned image;
  for (auto _ : state) {
    for (uint32_t row = 0; row < kHeight; ++row) {
      const uint64_t four = static_cast<uint64_t>(static_cast<uint16_t>(row * 37)) * 0x0001000100010001u;
      unsigned char eight[16];
      std::memcpy(eight, &four, sizeof four);
      std::memcpy(eight + 8, &four, sizeof four);
      auto* bytes = reinterpret_cast<unsigned char*>(image.pixels() + static_cast<std::size_t>(row) * kWidth);
      for (uint32_t i = 0; i < kWidth / 8; ++i) std::memcpy(bytes + 16 * i, eight, sizeof eight);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPixels);
}

// memset of the same bytes, row by row (one byte value per row, so not the same pixels).
void BM_Memset(benchmark::State& state) {
  Aligned image;
  for (auto _ : state) {
    for (uint32_t row = 0; row < kHeight; ++row) {
      std::memset(image.pixels() + static_cast<std::size_t>(row) * kWidth, static_cast<int>(row & 0xFF),
                  kWidth * sizeof(uint16_t));
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPixels);
}

void BM_ApplyRunsLong(benchmark::State& state) { ApplyRunsCase(state, LongRuns()); }
void BM_ApplyRunsOnePixel(benchmark::State& state) { ApplyRunsCase(state, OnePixelRuns()); }
void BM_ApplyRunsMixed(benchmark::State& state) { ApplyRunsCase(state, MixedScreen()); }

// The frame loop's reading and decoding, fed by a writer thread over loopback TCP with
// whole-screen updates. Items are frames.
void FrameLoopCase(benchmark::State& state, const std::vector<uint16_t>& words) {
  using namespace platform::net;
  StartSockets();
  SocketHandle listener = Socket(SocketType::kStream);
  Bind(listener, MakeSocketAddress(MakeAddress(127, 0, 0, 1), 0));
  Listen(listener, 1);
  SocketAddressV4 local;
  GetSockName(listener, &local);
  int error = 0;
  auto viewer = SocketStream::Connect(MakeAddress(127, 0, 0, 1), NetworkToHost16(local.port), &error);
  SocketHandle accepted = Accept(listener, nullptr);
  CloseSocket(listener);
  if (!viewer || accepted == kInvalidSocket) {
    state.SkipWithError("no loopback connection");
    return;
  }
  SocketStream recorder(accepted);

  std::vector<uint8_t> update;
  AppendFrameUpdate({0, 0, 0, 0, static_cast<int32_t>(kWidth), static_cast<int32_t>(kHeight)},
                    words, false, &update);
  std::atomic<bool> done{false};
  auto writer = platform::Thread::Create([&] {
    while (!done.load() && recorder.Send(update.data(), update.size()) > 0) {
    }
    return 0u;
  });

  auto image = ScreenImage::Create(kWidth, kHeight);
  FrameStreamReader reader(*viewer, RunBufferBytesFor(kWidth));
  for (auto _ : state) {
    FlagsWord flags;
    FrameHeader header;
    if (!reader.ReadFlags(&flags) || !reader.ReadFrameUpdate(*image, &header)) {
      state.SkipWithError("stream broke");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * update.size()));
  done = true;
  viewer->Close();
  recorder.Close();
  writer->Wait(platform::kInfinite);
}

void BM_FrameLoopLongRuns(benchmark::State& state) { FrameLoopCase(state, LongRuns()); }
void BM_FrameLoopMixed(benchmark::State& state) { FrameLoopCase(state, MixedScreen()); }
void BM_FrameLoopOnePixel(benchmark::State& state) { FrameLoopCase(state, OnePixelRuns()); }

BENCHMARK(BM_Fill16Bytes);
BENCHMARK(BM_Memset);
BENCHMARK(BM_ApplyRunsLong);
BENCHMARK(BM_ApplyRunsOnePixel);
BENCHMARK(BM_ApplyRunsMixed);
BENCHMARK(BM_FrameLoopLongRuns)->UseRealTime();
BENCHMARK(BM_FrameLoopMixed)->UseRealTime();
BENCHMARK(BM_FrameLoopOnePixel)->UseRealTime();

}  // namespace

// Long runs are held to 1.5 times the wide fill of the same pixels.
int main(int argc, char** argv) {
  using bench_support::Comparison;
  return bench_support::RunWithReferences(
      argc, argv,
      {Comparison{"BM_ApplyRunsLong", "BM_Fill16Bytes", Comparison::As::kTime, 1.5},
       Comparison{"BM_Fill16Bytes", "BM_Memset", Comparison::As::kTime}});
}
