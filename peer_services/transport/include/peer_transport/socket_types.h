#pragma once
// The values that the socket classes keep in Kind and State, and their buffer sizes.

#include <cstddef>
#include <cstdint>

namespace peer_transport {

// Kind
inline constexpr int32_t kKindStream = 1;
inline constexpr int32_t kKindDatagram = 2;   // answers the last sender
inline constexpr int32_t kKindBroadcast = 10; // always sends to the configured destination

// State
inline constexpr int32_t kStateClosed = 0;
inline constexpr int32_t kStateClosing = 1;
inline constexpr int32_t kStateCreated = 2;
inline constexpr int32_t kStateConnected = 3;
inline constexpr int32_t kStateListening = 4;  // or, for datagrams, bound and reading

// ReaderRun and AcceptRun
inline constexpr int32_t kWorkerStopped = 0;
inline constexpr int32_t kWorkerStopping = 1;
inline constexpr int32_t kWorkerRunning = 2;

// OnClose codes
inline constexpr int32_t kCloseStreamEnded = 0;
inline constexpr int32_t kCloseDatagramReader = 1;
inline constexpr int32_t kCloseAcceptor = 2;

// ReceiveBufferSize for each use.
inline constexpr uint32_t kBroadcastBufferSize = 2048;
inline constexpr uint32_t kOutgoingTcpBufferSize = 16384;
inline constexpr uint32_t kAcceptedTcpBufferSize = 1024;

// Datagrams that a datagram socket's queue keeps at most. Anyone on the LAN can send to
// the broadcast port; when the owner falls behind, the oldest datagrams are dropped.
inline constexpr uint32_t kMaxQueuedDatagrams = 512;
// What a stream socket's queue holds before its reader stops reading until the owner has
// taken some: the peer is then held up by its own window, as TCP means it to be.
inline constexpr uint32_t kMaxQueuedStreamBytes = 64 * 1024;
inline constexpr uint32_t kMaxQueuedStreamBlocks = 256;

inline constexpr int kListenBacklog = 15;
inline constexpr uint32_t kMaximumPort = 65535;
// Host texts longer than this are cut before they are resolved.
inline constexpr std::size_t kMaximumHostText = 256;

// ReleaseBuffer modes
inline constexpr uint32_t kReleaseKeep = 0;
inline constexpr uint32_t kReleaseFree = 1;
inline constexpr uint32_t kReleaseHandedOff = 2;
inline constexpr uint32_t kReleaseZero = 3;

}  // namespace peer_transport
