#pragma once
// One admitted viewer: sends it the greeting and the frame stream, reads its messages
// and answers control requests with status codes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"
#include "recorder_options.h"
#include "remote_display/session/protocol.h"
#include "remote_display/session/recorder_codec.h"
#include "remote_display/session/socket_stream.h"
#include "test_picture.h"

namespace recorder_sim {

class Log;

class ViewerConnection {
 public:
  ViewerConnection(std::unique_ptr<sc::ByteChannel> stream, std::string peer,
                   const RecorderOptions& options, Log& log);
  ~ViewerConnection();
  ViewerConnection(const ViewerConnection&) = delete;
  ViewerConnection& operator=(const ViewerConnection&) = delete;

  // Starts the frame sender and the reader; false when a thread cannot start.
  bool Start();
  // True once the viewer has gone (its connection closed or failed).
  bool finished() const { return finished_.load(); }
  // Closes the connection and waits for both threads.
  void Stop();

  // Commands from the simulator's terminal.
  void SendStatus(uint32_t code);
  void SetSecureZone(bool on) { secureZone_ = on; }
  void SetNextAnswer(uint32_t code);

 private:
  uint32_t SendFrames();
  uint32_t SendFlood();
  uint32_t ReadMessages();
  void Handle(const remote_display::ViewerMessage& message);
  void HandleCredentials(const remote_display::CredentialsRecord& record);
  bool SendBytes(const uint8_t* data, std::size_t length);

  std::unique_ptr<sc::ByteChannel> stream_;
  std::string peer_;
  const RecorderOptions& options_;
  Log& log_;
  std::mutex sendLock_;
  std::atomic<bool> secureZone_;
  std::atomic<bool> finished_{false};
  platform::EventHandle stopEvent_ = platform::Event::Create(platform::ResetMode::kManual, false);
  std::unique_ptr<platform::Thread> sender_;
  std::unique_ptr<platform::Thread> reader_;

  // Reader thread only.
  bool inControl_ = false;
  bool requestPending_ = false;
  remote_display::CredentialsRecord grantedWith_;
  std::mutex answerLock_;
  std::optional<uint32_t> nextAnswer_;
};

}  // namespace recorder_sim
