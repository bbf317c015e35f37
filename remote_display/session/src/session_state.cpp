/*
 * Guards the handles that the session's threads share: connectionLock covers the stream and its
 * secure channel, imageLock the picture. Getters hand out shared_ptr copies, so a caller's object
 * survives a concurrent close or replacement.
 */
#include "remote_display/session/session_state.h"

namespace remote_display {

void SessionState::CloseConnection() {
  std::shared_ptr<sc::ByteChannel> stream;
  std::shared_ptr<SecureChannel> secure;
  {
    // Both pointers are moved out under the lock, so a second call finds them empty and does
    // nothing.
    std::lock_guard<std::mutex> lock(connectionLock);
    secure = std::move(secureChannel);
    secureChannel.reset();
    stream = std::move(connection);
    connection.reset();
  }
  // The TLS client is released before the socket is closed.
  secure.reset();
  if (stream) stream->Close();
}

bool SessionState::InstallConnection(std::shared_ptr<sc::ByteChannel> stream) {
  {
    std::lock_guard<std::mutex> lock(connectionLock);
    // Checked under connectionLock: a stop that clears running before CloseConnection either
    // prevents the install or finds the stream to close.
    if (running.load()) {
      connection = std::move(stream);
      return true;
    }
  }
  stream->Close();
  return false;
}

std::shared_ptr<sc::ByteChannel> SessionState::CurrentConnection() {
  std::lock_guard<std::mutex> lock(connectionLock);
  return connection;
}

void SessionState::DestroySecureChannel() {
  // Declared outside the locked block, so a last reference is destroyed after the unlock.
  std::shared_ptr<SecureChannel> secure;
  {
    std::lock_guard<std::mutex> lock(connectionLock);
    secure = std::move(secureChannel);
    secureChannel.reset();
  }
}

std::shared_ptr<ScreenImage> SessionState::CurrentImage() const {
  std::lock_guard<std::mutex> lock(imageLock);
  return frameBuffer;
}

void SessionState::SetImage(std::shared_ptr<ScreenImage> image) {
  std::lock_guard<std::mutex> lock(imageLock);
  frameBuffer = std::move(image);
}

}  // namespace remote_display
