#pragma once
// Reads the recorder's frame stream (flags words, status codes, frame updates) from a
// byte channel and decodes frame updates into the screen image. No threads, no locks of
// its own beyond the image's: the worker drives it, and tests and the fuzzer drive it
// on scripted bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "remote_display/session/protocol.h"
#include "remote_display/session/screen_image.h"
#include "secure_channel/byte_channel.h"

namespace remote_display {

// The run buffer holds twice the bytes reserved for a screen image of this size
// (2 × width × stride), as recorders expect of a viewer.
std::size_t RunBufferBytesFor(int32_t width);

class FrameStreamReader {
 public:
  // Allocates the zero-filled run buffer once; valid() is false when memory ran out.
  FrameStreamReader(sc::ByteChannel& stream, std::size_t runBufferBytes);

  bool valid() const { return runBuffer_ != nullptr; }

  // Each returns false when a read failed; the stream is then unusable.
  bool ReadFlags(FlagsWord* flags);
  bool ReadStatusCode(uint32_t* code);

  // Reads a frame header and its run data into the run buffer, touching no image. Run
  // data beyond the run buffer is read and dropped, so the stream stays in step.
  bool ReadFrameUpdate(FrameHeader* header);
  // Paints the runs of the update read last into `image`, under the image's short lock;
  // runs that reach past the image are cut at its end. The worker calls it under the
  // frame lock, once all of the update's bytes have arrived.
  void ApplyFrameUpdate(ScreenImage& image);
  // Both, one after the other.
  bool ReadFrameUpdate(ScreenImage& image, FrameHeader* header);

  // Words of run data that did not fit the run buffer, over the session (for traces and
  // tests).
  uint64_t droppedWords() const { return droppedWords_; }

 private:
  sc::ByteChannel& stream_;
  std::size_t runBufferBytes_;
  std::unique_ptr<uint8_t[]> runBuffer_;
  std::array<uint8_t, 4096> discard_{};
  std::size_t keptWords_ = 0;  // of the update read last
  uint64_t droppedWords_ = 0;
};

}  // namespace remote_display
