#include "remote_display/session/remote_display_session.h"

#include "platform/sync.h"
#include "platform/trace.h"
#include "remote_display/session/status_texts.h"
#include "remote_display/session/timings.h"
#include "send_to_recorder.h"
#include "session_worker.h"

namespace remote_display {

RemoteDisplaySession::RemoteDisplaySession(SessionView& view) : view_(view) {}

RemoteDisplaySession::~RemoteDisplaySession() {
  if (state_) StopSession();
  credentials_.Wipe();
}

void RemoteDisplaySession::Configure(SessionSettings settings) {
  settings_ = std::move(settings);
  controlRequest_.webUserId = settings_.webUserId;
}

bool RemoteDisplaySession::StartSession() {
  if (state_) return false;
  auto state = std::make_shared<SessionState>(&view_, settings_);
  std::unique_ptr<platform::Thread> worker =
      platform::Thread::Create([state]() { return RunSession(state); });
  if (!worker) {
    RL_TRACE(platform::TraceChannel::kVistorel, "cannot start the session worker");
    return false;
  }
  state_ = std::move(state);
  worker_ = std::move(worker);
  return true;
}

void RemoteDisplaySession::StopSession() {
  std::shared_ptr<SessionState> state = std::move(state_);
  state_.reset();
  if (!state) {
    view_.KillSessionTimer();
    return;
  }
  try {
    state->running = false;
    state->stopEvent->Set();
    // A read that the worker is blocked in fails at once.
    state->CloseConnection();
    if (worker_ && worker_->Wait(timings::kStopWaitMs) != platform::kWaitObject0)
      RL_TRACE(platform::TraceChannel::kVistorel,
               "session worker still running after %u ms; it ends on its own",
               timings::kStopWaitMs);
    worker_.reset();
    state->events.Close();
    state->DestroySecureChannel();
    state->SetImage(nullptr);
    state->connected = false;
    view_.KillSessionTimer();
  } catch (...) {
    view_.ShowModalMessage(kStopFailedText, kStopFailedCaption);
  }
}

void RemoteDisplaySession::DispatchViewEvents() {
  // The view may stop the session from one of these calls; the local reference keeps
  // the queue alive until the drain is over.
  std::shared_ptr<SessionState> state = state_;
  if (!state) return;
  std::shared_ptr<ScreenImage> image = state->CurrentImage();
  state->events.Drain(view_, image.get());
}

bool RemoteDisplaySession::ConnectionUsable() const {
  if (!state_ || !state_->connected.load()) return false;
  std::shared_ptr<sc::ByteChannel> stream = state_->CurrentConnection();
  return stream && stream->IsOpen();
}

void RemoteDisplaySession::Send(std::span<const uint8_t> message, bool pause) {
  if (!state_) return;
  SendToRecorder(*state_, message, pause ? Pacing::kPauseInSecureMode : Pacing::kNone);
}

void RemoteDisplaySession::RestartSessionTimer() {
  if (!state_) return;
  uint32_t interval = timings::SessionTimerIntervalMs(state_->sessionTimeout.load());
  if (interval != 0) view_.ArmSessionTimer(interval);
}

void RemoteDisplaySession::OnControlButton() {
  RestartSessionTimer();
  Send(EncodeControlRequest(controlRequest_), true);
  if (!controlGranted()) {
    // Login: the typed texts become the stored credentials, sent or not, and the boxes
    // are emptied either way.
    credentials_.Wipe();
    std::u16string userName = view_.UserNameText();
    std::u16string password = view_.PasswordText();
    credentials_ = MakeCredentials(userName, password);
    for (char16_t& unit : password) unit = 0;
    if (ConnectionUsable()) Send(EncodeCredentials(credentials_), false);
    view_.ClearCredentialBoxes();
    RL_TRACE(platform::TraceChannel::kVistorel, "login requested");
    return;
  }
  // Release: the same record again, and no more input until the recorder answers.
  if (ConnectionUsable()) {
    Send(EncodeCredentials(credentials_), false);
    state_->controlMode = false;
    RL_TRACE(platform::TraceChannel::kVistorel, "release requested");
  }
}

void RemoteDisplaySession::OnSessionTimer() {
  view_.KillSessionTimer();
  view_.ShowModalMessage(kSessionExpiredText, kSessionExpiredCaption);
  view_.CloseHostWindow();
}

std::shared_ptr<const ScreenImage> RemoteDisplaySession::CurrentImage() const {
  if (!state_) return nullptr;
  return state_->CurrentImage();
}

RemoteDisplaySession::FrameLock::FrameLock(std::shared_ptr<SessionState> state)
    : state_(std::move(state)), lock_(state_->frameLock) {}

FrameHeader RemoteDisplaySession::FrameLock::lastFrameHeader() const {
  return state_ ? state_->lastFrameHeader : FrameHeader{};
}

std::shared_ptr<const ScreenImage> RemoteDisplaySession::FrameLock::image() const {
  return state_ ? state_->CurrentImage() : nullptr;
}

RemoteDisplaySession::FrameLock RemoteDisplaySession::LockFrames() {
  if (!state_) return FrameLock();
  return FrameLock(state_);
}

FrameHeader RemoteDisplaySession::LastFrameHeader() const {
  return state_ ? state_->lastFrameHeader : FrameHeader{};
}

std::size_t RemoteDisplaySession::pendingViewRequests() const {
  return state_ ? state_->events.pending() : 0;
}

std::size_t RemoteDisplaySession::peakPendingViewRequests() const {
  return state_ ? state_->events.peakPending() : 0;
}

bool RemoteDisplaySession::connected() const { return state_ && state_->connected.load(); }
bool RemoteDisplaySession::secureMode() const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lock(state_->connectionLock);
  return state_->secureChannel != nullptr;
}

bool RemoteDisplaySession::controlMode() const { return state_ && state_->controlMode.load(); }
bool RemoteDisplaySession::controlGranted() const {
  return state_ && state_->controlGranted.load();
}
int16_t RemoteDisplaySession::sessionTimeout() const {
  return state_ ? state_->sessionTimeout.load() : int16_t{0};
}

}  // namespace remote_display
