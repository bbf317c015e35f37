#pragma once
// What the tests of both remote display dialogs (Qt, USER/GDI) share and no toolkit
// takes part in: test pictures and the updates that carry them, the messages the
// scripted recorder got, and the rescue of a print job that would wait for the
// recorder.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "remote_display/session/recorder_codec.h"

namespace remote_display::test {

// RGB565 from 8-bit components.
constexpr uint16_t Rgb565(int r, int g, int b) {
  return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// A width × height test picture: colour bands by row and column.
inline std::vector<uint16_t> Pattern(int width, int height, int seed) {
  std::vector<uint16_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
          Rgb565((x * 255 / width + seed) & 0xFF, (y * 255 / height) & 0xFF, (x / 40) * 32 & 0xFF);
  return pixels;
}

// The header of an update of the whole screen.
inline FrameHeader WholeScreen(int width, int height) {
  FrameHeader header;
  header.left = 0;
  header.top = 0;
  header.right = width;
  header.bottom = height;
  return header;
}

// The bytes of one update of the whole screen with `pixels`.
inline std::vector<uint8_t> WholeScreenUpdate(const std::vector<uint16_t>& pixels, int width, int height) {
  std::vector<uint16_t> words;
  EncodeRuns(pixels, pixels.size(), &words);
  std::vector<uint8_t> bytes;
  AppendFrameUpdate(WholeScreen(width, height), words, false, &bytes);
  return bytes;
}

// The partial update the view tests send: a rectangle off every edge.
inline FrameHeader PartialRect() {
  FrameHeader header;
  header.left = 40;
  header.top = 100;
  header.right = 200;
  header.bottom = 140;
  return header;
}

// `under` with the pixels of `over` inside `rect`: what a partial update shows.
inline std::vector<uint16_t> Overlay(std::vector<uint16_t> under, const std::vector<uint16_t>& over,
                                     const FrameHeader& rect, int width) {
  for (int y = rect.top; y < rect.bottom; ++y)
    for (int x = rect.left; x < rect.right; ++x)
      under[static_cast<std::size_t>(y * width + x)] = over[static_cast<std::size_t>(y * width + x)];
  return under;
}

// The messages from index `first` on.
inline std::vector<ViewerMessage> MessagesFrom(const std::vector<ViewerMessage>& all, std::size_t first) {
  if (first >= all.size()) return {};
  return std::vector<ViewerMessage>(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
}

// One forwarded event as a test expects it: a key's virtual key, or a button's place.
struct ExpectedMessage {
  MessageCode code;
  int a;  // x or the virtual key
  int b;  // y
};

inline void ExpectMessages(const std::vector<ViewerMessage>& got, std::span<const ExpectedMessage> expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "message " << i);
    EXPECT_EQ(got[i].code, expected[i].code);
    if (expected[i].code == MessageCode::kKeyDown || expected[i].code == MessageCode::kKeyUp) {
      EXPECT_EQ(got[i].virtualKey, expected[i].a);
    } else {
      EXPECT_EQ(got[i].x, expected[i].a);
      EXPECT_EQ(got[i].y, expected[i].b);
    }
  }
}

// Should a print job wait for the recorder, `goOn` (the rest of a stalled update)
// runs after a while, so that the test ends and says so.
class RecorderRescue {
 public:
  explicit RecorderRescue(std::function<void()> goOn, std::chrono::milliseconds after = std::chrono::seconds(3))
      : rescue_([this, goOn = std::move(goOn), after] {
          std::unique_lock<std::mutex> guard(lock_);
          if (ended_.wait_for(guard, after, [&] { return done_; })) return;
          hadToGoOn_ = true;
          guard.unlock();
          goOn();
        }) {}
  ~RecorderRescue() { Finish(); }
  RecorderRescue(const RecorderRescue&) = delete;
  RecorderRescue& operator=(const RecorderRescue&) = delete;

  // The job is over: true when the recorder had to go on first.
  bool Finish() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      done_ = true;
    }
    ended_.notify_all();
    if (rescue_.joinable()) rescue_.join();
    return hadToGoOn_;
  }

 private:
  std::mutex lock_;
  std::condition_variable ended_;
  bool done_ = false;
  bool hadToGoOn_ = false;
  std::thread rescue_;
};

}  // namespace remote_display::test
