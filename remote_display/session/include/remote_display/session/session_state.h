#pragma once
// SessionState: everything one running session shares between the dialog's thread and
// its worker. A fresh record is made for each session and held by both through a shared
// pointer, so a worker that has not ended when the stop sequence gives up on it can
// still finish safely on its own, touching nothing the dialog owns.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/sync.h"
#include "remote_display/session/protocol.h"
#include "remote_display/session/screen_image.h"
#include "remote_display/session/secure_channel.h"
#include "remote_display/session/session_settings.h"
#include "remote_display/session/view_event_queue.h"
#include "secure_channel/byte_channel.h"

namespace remote_display {

struct SessionState {
  explicit SessionState(SessionView* view, SessionSettings sessionSettings)
      : settings(std::move(sessionSettings)), events(view, stopEvent) {}

  const SessionSettings settings;

  // The connection and the TLS client. The pointers are swapped only under
  // connectionLock; users take a copy under it and work on the copy, so a send on the
  // dialog's thread never races with the worker replacing or dropping them.
  std::mutex connectionLock;
  std::shared_ptr<sc::ByteChannel> connection;
  std::shared_ptr<SecureChannel> secureChannel;

  std::atomic<bool> running{true};
  std::atomic<bool> connected{false};
  std::atomic<bool> controlMode{false};
  // The dialog's "control granted" flag: decides whether the control button logs in or
  // releases. Written by status messages on the worker.
  std::atomic<bool> controlGranted{false};
  std::atomic<bool> secureZone{false};
  std::atomic<int16_t> sessionTimeout{0};

  // Set by the stop sequence, so that the worker's pauses (before a plain reconnect, for
  // room in the view's queue) end at once.
  platform::EventHandle stopEvent = platform::Event::Create(platform::ResetMode::kManual, false);

  // Held by the worker while it applies an update that has fully arrived (never across
  // a network read), and by printing for a whole print job, so that the page shows the
  // picture of the moment of the click. Repaints do not take it (see ScreenImage).
  // The worker only tries it, so that while it waits for a long print job it still
  // notices a stop.
  std::mutex frameLock;
  FrameHeader lastFrameHeader;  // under frameLock

  // The screen image; the pointer is swapped under imageLock.
  mutable std::mutex imageLock;
  std::shared_ptr<ScreenImage> frameBuffer;

  ViewEventQueue events;

  // Takes the connection and the TLS client out and closes the connection, each once.
  // The TLS client goes first.
  void CloseConnection();
  // Installs a new connection unless the stop sequence has begun; false (and the
  // connection closed) when it has.
  bool InstallConnection(std::shared_ptr<sc::ByteChannel> stream);
  std::shared_ptr<sc::ByteChannel> CurrentConnection();
  void DestroySecureChannel();

  std::shared_ptr<ScreenImage> CurrentImage() const;
  void SetImage(std::shared_ptr<ScreenImage> image);
};

}  // namespace remote_display
