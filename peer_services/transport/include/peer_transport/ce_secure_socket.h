#pragma once
// CCESecureSocket: the socket base of the TCP classes, the same design as CCESocket with
// the seams of a TLS layer. DecryptReceived runs only while SecureMode is 1 and TlsReady
// is set (nothing in this system sets SecureMode, so connections run in plain TCP);
// ReleaseBuffer decides the fate of a buffer that was not queued. It adds Create and
// Connect for outgoing TCP connections. All CCESecureSocket objects share one queue
// lock, another than CCESocket's.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "peer_transport/socket_core.h"

namespace peer_transport {

class CCESecureSocket : public SocketCore {
 public:
  CCESecureSocket();
  ~CCESecureSocket() override;

  // 1 switches the TLS hooks on; 0 from construction on.
  std::atomic<int32_t> SecureMode{0};
  // The TLS hooks run only while this is set too; set from construction on.
  std::atomic<bool> TlsReady{true};
  // IPv4 address of the connected peer, network byte order.
  std::atomic<uint32_t> PeerAddress{0};
  // How long Connect waits for the peer to answer; 0 without limit. An attempt that
  // runs out fails with LastError 10060.
  std::atomic<uint32_t> ConnectTimeoutMs{0};

  // Makes a TCP socket for this object: false with LastError 10013 when it already has
  // one, or the platform's number.
  bool Create();
  // Connects to `host` (a host name or dotted IPv4 address) at `port`, then runs
  // OnConnect and starts the reader. LastError 10038 without a handle, 10056 when
  // already connected, 10022 for a port above 65535, else the platform's number.
  bool Connect(std::u16string_view host, uint32_t port);
  // 0 when a handle was closed; otherwise LastError as a result code (0x8007xxxx when
  // positive, else LastError itself).
  int32_t Close();

  static platform::CriticalSection& ClassQueueLock();

 protected:
  // True when the hook consumed the bytes; ReleaseBuffer then decides about the buffer.
  virtual bool OnReceive(std::span<uint8_t> block, uint32_t length, uint32_t* releaseMode);
  // The TLS record layer's receive step. False: nothing to deliver yet (ReleaseBuffer
  // runs). True: `*length` plaintext bytes are in `block`, and a second plaintext block
  // may be handed out through `second` and `secondLength`, which the base queues.
  virtual bool DecryptReceived(std::span<uint8_t> block, uint32_t* length,
                               std::unique_ptr<uint8_t[]>* second, uint32_t* secondLength,
                               uint32_t* releaseMode);
  // kReleaseFree: the buffer is freed and the next receive makes a new one.
  // kReleaseHandedOff: a hook took the buffer over; it is given up without freeing.
  // kReleaseZero: cleared and used again. Anything else: used again unchanged.
  virtual void ReleaseBuffer(uint32_t releaseMode, std::unique_ptr<uint8_t[]>* block, uint32_t size);

 private:
  bool HandleReceived(WorkerLock& worker, std::unique_ptr<uint8_t[]>& buffer, uint32_t capacity,
                      uint32_t count) final;
};

}  // namespace peer_transport
