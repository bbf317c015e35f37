#include "frame_stream_reader.h"

#include <algorithm>
#include <new>

#include "platform/trace.h"
#include "remote_display/session/receive_exact.h"

namespace remote_display {

std::size_t RunBufferBytesFor(int32_t width) {
  if (width <= 0) return 0;
  return 2 * (2 * static_cast<std::size_t>(width) * StrideBytes(width));
}

FrameStreamReader::FrameStreamReader(sc::ByteChannel& stream, std::size_t runBufferBytes)
    // Whole runs only: a run is four bytes.
    : stream_(stream), runBufferBytes_(runBufferBytes / 4 * 4) {
  if (runBufferBytes_ > 0) runBuffer_.reset(new (std::nothrow) uint8_t[runBufferBytes_]());
}

bool FrameStreamReader::ReadFlags(FlagsWord* flags) {
  std::array<uint8_t, kFlagsWordBytes> bytes;
  if (ReceiveExact(stream_, bytes.data(), bytes.size()) < 0) return false;
  return DecodeFlagsWord(bytes, flags);
}

bool FrameStreamReader::ReadStatusCode(uint32_t* code) {
  std::array<uint8_t, kStatusCodeBytes> bytes;
  if (ReceiveExact(stream_, bytes.data(), bytes.size()) < 0) return false;
  return DecodeStatusCode(bytes, code);
}

bool FrameStreamReader::ReadFrameUpdate(ScreenImage& image, FrameHeader* header) {
  if (!ReadFrameUpdate(header)) return false;
  ApplyFrameUpdate(image);
  return true;
}

void FrameStreamReader::ApplyFrameUpdate(ScreenImage& image) {
  image.ApplyRuns(runBuffer_.get(), keptWords_);
}

bool FrameStreamReader::ReadFrameUpdate(FrameHeader* header) {
  keptWords_ = 0;
  std::array<uint8_t, kFrameHeaderBytes> headerBytes;
  if (ReceiveExact(stream_, headerBytes.data(), headerBytes.size()) < 0) return false;
  if (!DecodeFrameHeader(headerBytes, header)) return false;

  const uint64_t totalBytes = static_cast<uint64_t>(header->count) * kRunWordBytes;
  const std::size_t keptBytes =
      static_cast<std::size_t>(std::min<uint64_t>(totalBytes, runBufferBytes_));
  if (keptBytes > 0 && ReceiveExact(stream_, runBuffer_.get(), keptBytes) < 0) return false;

  uint64_t excess = totalBytes - keptBytes;
  if (excess > 0) {
    RL_TRACE(platform::TraceChannel::kVistorel, "frame update of %u words exceeds the run buffer",
             header->count);
    droppedWords_ += excess / kRunWordBytes;
  }
  while (excess > 0) {
    std::size_t chunk = static_cast<std::size_t>(std::min<uint64_t>(excess, discard_.size()));
    if (ReceiveExact(stream_, discard_.data(), chunk) < 0) return false;
    excess -= chunk;
  }

  keptWords_ = keptBytes / kRunWordBytes;
  return true;
}

}  // namespace remote_display
