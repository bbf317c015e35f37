// Feeds arbitrary bytes to a whole session as the recorder's side of the connection:
// greeting, status messages and frame updates into a fixed 320 × 240 screen image. The
// first byte chooses how the bytes are split over reads. Whatever arrives, the session
// must neither read nor write outside its buffers, and every frame it reports must lie
// inside the image. Its inputs may be larger than the run buffer of that width (see
// fuzz/flags), so frame updates whose run data go on beyond the buffer are read and
// dropped past its end; with RL_FUZZ_WRITE_SEEDS=DIR the target writes such a frame,
// made by the encoders, into DIR at start.

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <vector>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

#include "frame_stream_reader.h"
#include "fuzz_support.h"
#include "quiet_view.h"
#include "remote_display/session/recorder_codec.h"
#include "remote_display/session/screen_image.h"
#include "remote_display/session/session_state.h"
#include "remote_display/session/session_view.h"
#include "session_worker.h"

using namespace remote_display;

namespace {

using fuzz_support::Require;

class FuzzStream final : public sc::ByteChannel {
 public:
  FuzzStream(std::span<const uint8_t> bytes, std::size_t maxPerRead)
      : bytes_(bytes), maxPerRead_(maxPerRead) {}
  int Receive(uint8_t* buffer, std::size_t capacity) override {
    if (closed_) return -1;
    std::size_t count = std::min({capacity, bytes_.size(), maxPerRead_});
    std::copy_n(bytes_.begin(), count, buffer);
    bytes_ = bytes_.subspan(count);
    return static_cast<int>(count);
  }
  int Send(const uint8_t*, std::size_t length) override { return static_cast<int>(length); }
  bool IsOpen() const override { return !closed_; }
  void Close() override { closed_ = true; }

 private:
  std::span<const uint8_t> bytes_;
  std::size_t maxPerRead_;
  bool closed_ = false;
};

class CheckingView final : public fuzz_support::QuietView {
 public:
  void DrawImageRect(const ScreenImage& image, const Rect& rect) override {
    Require(rect.left >= 0 && rect.top >= 0 && rect.right <= image.width() &&
            rect.bottom <= image.height());
    // Copy it as a view would, through the clipping copy.
    static uint16_t pixels[320 * 240];
    image.CopyRect(rect, pixels, static_cast<std::size_t>(std::max(1, rect.width())));
  }
  void ArmSessionTimer(uint32_t intervalMs) override { Require(intervalMs > 0); }
};

// A greeting, then a frame update whose runs fill the run buffer of a 320-pixel screen
// and go on by a few hundred runs, then a status message: the decoder must drop the
// excess and read the status that follows it.
void WriteLargeFrameSeed(const std::filesystem::path& directory) {
  const std::size_t bufferWords = RunBufferBytesFor(320) / 2;
  std::vector<uint16_t> words;
  words.reserve(bufferWords + 1024);
  for (std::size_t run = 0; words.size() < bufferWords + 1024; ++run) {
    words.push_back(static_cast<uint16_t>(1 + run % 7));
    words.push_back(static_cast<uint16_t>(run * 0x0841));
  }
  std::vector<uint8_t> bytes = {0};  // split 0: each read takes what it asks for
  const auto greeting = EncodeGreeting("1.0.0.10", 0, 0);
  bytes.insert(bytes.end(), greeting.begin(), greeting.end());
  AppendFrameUpdate(FrameHeader{0, static_cast<uint32_t>(words.size()), 0, 0, 320, 240}, words, false, &bytes);
  const auto status = EncodeStatusMessage(0, false);
  bytes.insert(bytes.end(), status.begin(), status.end());
  fuzz_support::WriteSeed(directory, "frame_beyond_run_buffer", bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const auto seeds = fuzz_support::SeedDirectory()) WriteLargeFrameSeed(*seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t splits[] = {SIZE_MAX, 1, 3, 7, 64, 4096};
  const std::size_t maxPerRead = splits[data[0] % std::size(splits)];
  std::span<const uint8_t> script(data + 1, size - 1);

  CheckingView view;
  SessionSettings settings;
  settings.address = u"127.0.0.1";
  settings.width = 320;
  settings.height = 240;
  settings.connector = [&](uint32_t, uint16_t, int*) -> std::unique_ptr<sc::ByteChannel> {
    return std::make_unique<FuzzStream>(script, maxPerRead);
  };
  auto state = std::make_shared<SessionState>(&view, settings);
  // Nothing drains the view queue while the worker runs on this thread; with the stop
  // event set, the queue merges requests without waiting for room (and the greeting's
  // watch ends at once). The frame loop still runs while `running` is set.
  state->stopEvent->Set();
  RunSession(state);
  // The worker freed its image on the way out; a same-sized one lets the queued draw
  // requests run through the view's checks.
  std::unique_ptr<ScreenImage> standIn = ScreenImage::Create(320, 240);
  state->events.Drain(view, standIn.get());
  Require(!state->CurrentImage());  // every way out of the worker frees the image
  return 0;
}
