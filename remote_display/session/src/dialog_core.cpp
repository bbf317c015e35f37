#include "remote_display/session/dialog_core.h"

#include <algorithm>

#include "platform/socket.h"
#include "platform/trace.h"
#include "remote_display/session/session_settings.h"

namespace remote_display {

DialogCore::DialogCore(SessionView& view, SecureChannelFactory secureChannel)
    : secureChannelFactory_(std::move(secureChannel)), session_(view) {}

DialogCore::~DialogCore() {
  if (socketsStarted_) platform::net::StopSockets();
}

void DialogCore::SetScreenSize(int32_t width, int32_t height) {
  m_nWidth = width;
  m_nHeight = height;
}

void DialogCore::SetConnectionOptions(uint16_t port, Connector connector, SecureChannelFactory secureChannel) {
  port_ = port;
  connector_ = std::move(connector);
  secureChannelFactory_ = std::move(secureChannel);
}

void DialogCore::StoreStart(std::u16string_view address, int32_t width, int32_t height, int16_t webUserId) {
  if (SessionStarted()) StopSession();
  SetScreenSize(width, height);
  SetAddress(CutAtFirstColon(address));
  SetStartPending();
  SetControlRequest(webUserId);
}

void DialogCore::StartNetwork() {
  if (!socketsStarted_) socketsStarted_ = platform::net::StartSockets() == 0;
}

bool DialogCore::StartSession() {
  SessionSettings settings;
  settings.address = m_strAddress;
  settings.width = m_nWidth;
  settings.height = m_nHeight;
  settings.webUserId = webUserId_;
  settings.port = port_;
  settings.connector = connector_;
  settings.secureChannelFactory = secureChannelFactory_;
  session_.Configure(std::move(settings));
  if (session_.StartSession()) return true;
  RL_TRACE(platform::TraceChannel::kVistorel, "the session could not be started");
  return false;
}

void DialogCore::StopSession() {
  ReleaseHeldKeys();
  session_.StopSession();
  m_bStartPending = true;
}

void DialogCore::StatusTextShown(std::u16string_view text) {
  statusText_ = std::u16string(text);
  if (statusObserver_) statusObserver_(statusText_);
}

void DialogCore::OnSessionEndReport(const SessionEndReport& report) {
  heldKeys_.clear();
  if (sessionEndObserver_) sessionEndObserver_(report);
}

void DialogCore::OnControlButton() {
  if (!controlButtonGuard_ || controlButtonGuard_()) session_.OnControlButton();
}

void DialogCore::OnKeyDown(uint16_t virtualKey) {
  if (session_.controlMode() && std::find(heldKeys_.begin(), heldKeys_.end(), virtualKey) == heldKeys_.end())
    heldKeys_.push_back(virtualKey);
  session_.OnKeyDown(virtualKey);
}

void DialogCore::OnKeyUp(uint16_t virtualKey) {
  heldKeys_.erase(std::remove(heldKeys_.begin(), heldKeys_.end(), virtualKey), heldKeys_.end());
  session_.OnKeyUp(virtualKey);
}

void DialogCore::ReleaseHeldKeys() {
  if (heldKeys_.empty()) return;
  std::vector<uint16_t> keys;
  keys.swap(heldKeys_);
  releasingHeldKeys_ = true;
  // The same message a release on the window sends; nothing goes out once control mode
  // has ended, as the recorder then takes no input from this viewer.
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) session_.OnKeyUp(*key);
  releasingHeldKeys_ = false;
}

}  // namespace remote_display
