/*
 * Serves one viewer on two threads: a sender that streams frames or a flood, and a reader that
 * decodes the viewer's messages and answers credentials. Start sends the greeting before it
 * creates either thread, so nothing of theirs can precede it. Writes from both threads and from
 * the terminal's SendStatus meet in SendBytes, whose lock keeps each buffer whole on the wire.
 * Either side's end sets stopEvent_ or closes the stream, and Stop joins the threads.
 */
#include "viewer_connection.h"

#include <algorithm>

#include "log.h"
#include "platform/text.h"
#include "platform/time.h"
#include "secure_channel/record_format.h"

namespace recorder_sim {

using remote_display::MessageCode;

namespace {

// 0 and 31 both put the viewer in control; 51 is the one code that takes control away again. The
// other two leave the mode as it was.
constexpr uint32_t kGranted = 0;
constexpr uint32_t kGrantedSecondForm = 31;
constexpr uint32_t kWrongPassword = 1;
constexpr uint32_t kReleased = 51;
constexpr uint32_t kReleaseFailed = 55;

std::string Narrow(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

bool SameCredentials(const remote_display::CredentialsRecord& a,
                     const remote_display::CredentialsRecord& b) {
  return a.userName == b.userName && a.password == b.password;
}

}  // namespace

// The options and the log are held by reference, so both must outlive this object and its threads.
ViewerConnection::ViewerConnection(std::unique_ptr<sc::ByteChannel> stream,
                                   std::string peer, const RecorderOptions& options, Log& log)
    : stream_(std::move(stream)),
      peer_(std::move(peer)),
      options_(options),
      log_(log),
      secureZone_(options.secureZone),
      nextAnswer_(options.answer) {}

ViewerConnection::~ViewerConnection() {
  // Joining the reader first matters: it is the thread that writes grantedWith_, so the wipe
  // cannot race with a login.
  Stop();
  grantedWith_.Wipe();
}

// False can still leave one thread running, when the other failed to start. Stop copes with that,
// since it waits for whichever of the two exists.
bool ViewerConnection::Start() {
  if (options_.silent) {
    log_.Line("viewer " + peer_ + ": silent, no greeting");
    reader_ = platform::Thread::Create([this] { return ReadMessages(); });
    return reader_ != nullptr;
  }
  auto greeting = remote_display::EncodeGreeting(options_.version, options_.sessionTimeout,
                                                 options_.admission);
  if (!SendBytes(greeting.data(), greeting.size())) return false;
  if (options_.flood != Flood::kNone)
    sender_ = platform::Thread::Create([this] { return SendFlood(); });
  else
    sender_ = platform::Thread::Create([this] { return SendFrames(); });
  reader_ = platform::Thread::Create([this] { return ReadMessages(); });
  return sender_ && reader_;
}

// Setting the event wakes a sender that is pausing between frames, and closing the stream is for a
// thread busy in Send or Receive, so both come before the waits. A second call finds no threads
// and waits for nothing. Calling it from the sender or the reader would make that thread wait for
// itself.
void ViewerConnection::Stop() {
  stopEvent_->Set();
  stream_->Close();
  if (sender_) sender_->Wait(platform::kInfinite);
  if (reader_) reader_->Wait(platform::kInfinite);
  sender_.reset();
  reader_.reset();
}

bool ViewerConnection::SendBytes(const uint8_t* data, std::size_t length) {
  std::lock_guard<std::mutex> lock(sendLock_);
  // A partly sent buffer counts as a failure, because the viewer could not find the start of the
  // next message after it.
  return stream_->Send(data, length) == static_cast<int>(length);
}

void ViewerConnection::SendStatus(uint32_t code) {
  auto message = remote_display::EncodeStatusMessage(code, secureZone_.load());
  if (SendBytes(message.data(), message.size())) log_.Line("status sent: " + std::to_string(code));
}

void ViewerConnection::SetNextAnswer(uint32_t code) {
  std::lock_guard<std::mutex> lock(answerLock_);
  nextAnswer_ = code;
}

uint32_t ViewerConnection::SendFrames() {
  TestPicture picture(options_.width, options_.height);
  std::vector<uint16_t> words;
  std::vector<uint8_t> bytes;
  // 25 frames a second give a 40 ms pause and 0 is treated as 1, so 1000 ms. Above 1000 the
  // division gives 0 and the pause vanishes. Encoding and sending time comes on top.
  const uint32_t interval = 1000 / std::max<uint32_t>(1, options_.framesPerSecond);
  // The first update paints the whole screen; later ones only what moved.
  remote_display::Rect changed{0, 0, options_.width, options_.height};
  while (true) {
    words.clear();
    bytes.clear();
    picture.EncodeUpdate(changed, &words);
    remote_display::FrameHeader header;
    header.left = changed.left;
    header.top = changed.top;
    header.right = changed.right;
    header.bottom = changed.bottom;
    remote_display::AppendFrameUpdate(header, words, secureZone_.load(), &bytes);
    if (!SendBytes(bytes.data(), bytes.size())) break;
    // The pause between frames is also the stop check, so a stop does not have to sit out the
    // interval.
    if (stopEvent_->Wait(interval) == platform::kWaitObject0) break;
    changed = picture.Advance();
  }
  return 0;
}

uint32_t ViewerConnection::SendFlood() {
  // Batches of messages, each batch one send, until the viewer goes or the stop; the
  // viewer's pace is the only limit (a blocked send waits for it).
  constexpr int kMessagesPerSend = 512;
  // Built once and sent again unchanged, so the loop below spends its time on sending rather than
  // encoding.
  std::vector<uint8_t> batch;
  const remote_display::FrameHeader screen{0, 0, 0, 0, options_.width, options_.height};
  for (int i = 0; i < kMessagesPerSend; ++i) {
    if (options_.flood == Flood::kStatuses) {
      const auto status = remote_display::EncodeStatusMessage(i % 2 == 0 ? 19 : 20, false);
      batch.insert(batch.end(), status.begin(), status.end());
    } else {
      remote_display::AppendFrameUpdate(screen, {}, options_.flood == Flood::kSecureZoneFrames, &batch);
    }
  }
  uint64_t sent = 0;
  while (stopEvent_->Wait(0) != platform::kWaitObject0 && SendBytes(batch.data(), batch.size()))
    sent += kMessagesPerSend;
  log_.Line("flood to " + peer_ + " ended after " + std::to_string(sent) + " messages");
  return 0;
}

// Messages need not line up with reads: bytes collect in buffer until whole messages can be taken
// from it. If 25 bytes hold two messages of 10, offset ends at 20 and the last 5 move to the front
// for the next read.
uint32_t ViewerConnection::ReadMessages() {
  std::vector<uint8_t> buffer;
  uint8_t chunk[1024];
  bool decodedAny = false;
  while (true) {
    int received = stream_->Receive(chunk, sizeof chunk);
    if (received <= 0) break;
    buffer.insert(buffer.end(), chunk, chunk + received);
    std::size_t offset = 0;
    while (true) {
      remote_display::ViewerMessage message;
      std::size_t consumed = 0;
      auto result = remote_display::DecodeViewerMessage(
          std::span<const uint8_t>(buffer).subspan(offset), &message, &consumed);
      if (result == remote_display::ViewerDecodeResult::kNeedMore) break;
      if (result == remote_display::ViewerDecodeResult::kUnknownCode) {
        // Nothing after an unknown code can be framed; a recorder drops such a viewer.
        // Viewers try TLS first and fall back to plain when dropped, so the first bytes
        // of a connection being a handshake record is a probe, not a broken viewer.
        if (!decodedAny && offset == 0 && buffer[0] == sc::kContentHandshake) {
          if (log_.First("tls probe"))
            log_.Line("viewer " + peer_ + " sent a TLS ClientHello: this recorder runs without TLS "
                      "(start it with --tls CERT KEY to accept one); closing, the viewer falls back to plain");
          else
            log_.Line("viewer " + peer_ + " tried TLS; closing");
        } else {
          log_.Line("unknown message code from " + peer_ + "; closing");
        }
        // The reader cannot call Stop here, as that would join itself. It closes the stream and
        // sets the event so that the sender ends too, and leaves the joining to Stop.
        stream_->Close();
        finished_ = true;
        stopEvent_->Set();
        return 0;
      }
      Handle(message);
      decodedAny = true;
      // Clears the decoded copy before the next message; HandleCredentials has by then kept its
      // own copy if it granted control.
      message.credentials.Wipe();
      offset += consumed;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  std::fill(buffer.begin(), buffer.end(), 0);
  log_.Line("viewer " + peer_ + " disconnected");
  finished_ = true;
  stopEvent_->Set();
  return 0;
}

void ViewerConnection::Handle(const remote_display::ViewerMessage& message) {
  // Input is logged in either mode; outside control the line just gains this suffix.
  const char* mode = inControl_ ? "" : " (view mode: ignored)";
  switch (message.code) {
    case MessageCode::kControlRequest:
      requestPending_ = true;
      log_.Line("control request, web user ID " + std::to_string(message.webUserId));
      break;
    case MessageCode::kCredentials:
      HandleCredentials(message.credentials);
      break;
    case MessageCode::kLeftButtonDown:
      log_.Line("input: button down " + std::to_string(message.x) + " " + std::to_string(message.y) + mode);
      break;
    case MessageCode::kLeftButtonUp:
      log_.Line("input: button up " + std::to_string(message.x) + " " + std::to_string(message.y) + mode);
      break;
    case MessageCode::kKeyDown:
      log_.Line("input: key down " + std::to_string(message.virtualKey) + mode);
      break;
    case MessageCode::kKeyUp:
      log_.Line("input: key up " + std::to_string(message.virtualKey) + mode);
      break;
  }
}

// The same message means login or release, depending on inControl_. With no forced answer, a
// matching account gets 0 and control; sending the same record again gets 51 and ends it, while a
// different record gets 55 and control stays.
void ViewerConnection::HandleCredentials(const remote_display::CredentialsRecord& record) {
  const std::string user = Narrow(remote_display::CredentialsText(record.userName));
  if (!requestPending_) log_.Line("credentials without a control request");
  requestPending_ = false;
  std::optional<uint32_t> forced;
  {
    // SetNextAnswer changes this value from the terminal's side while the reader takes it here, so
    // reading and clearing happen under one lock.
    std::lock_guard<std::mutex> lock(answerLock_);
    forced = nextAnswer_;
    // A command-line answer holds for every request; one typed at the terminal for one.
    if (!options_.answer) nextAnswer_.reset();
  }
  uint32_t code;
  if (!inControl_) {
    if (forced) {
      code = *forced;
    } else {
      auto account = options_.accounts.find(std::u16string(remote_display::CredentialsText(record.userName)));
      // An unknown user and a wrong password get the same code, 1.
      bool match = account != options_.accounts.end() &&
                   account->second == remote_display::CredentialsText(record.password);
      code = match ? kGranted : kWrongPassword;
    }
    // Tests the code, not the match, so a forced 0 or 31 gives control to any user name and
    // password.
    if (code == kGranted || code == kGrantedSecondForm) {
      inControl_ = true;
      grantedWith_ = record;
    }
    log_.Line("login " + user + ": answered " + std::to_string(code));
  } else {
    // A forced code other than 51 leaves the viewer in control, even when the credentials match.
    code = forced ? *forced : (SameCredentials(record, grantedWith_) ? kReleased : kReleaseFailed);
    if (code == kReleased) inControl_ = false;
    log_.Line("release " + user + ": answered " + std::to_string(code));
  }
  SendStatus(code);
}

}  // namespace recorder_sim
