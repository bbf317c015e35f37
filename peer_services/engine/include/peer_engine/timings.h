#pragma once
// Every wait of the engine and the locator, in one place. The product always uses these
// figures; tests that would otherwise take minutes scale them down through the one
// timing scale.

#include <cstdint>

#include "timing_scale.h"

namespace peer_engine {

namespace timings {
inline constexpr uint32_t kStartupWaitMs = 1500;          // state thread: listen before announcing
inline constexpr uint32_t kOrphanSilenceMs = 30000;       // network thread: no activity at all
inline constexpr uint32_t kOrphanSilenceSeconds = 30;     // the same, as the trace line says it
inline constexpr uint32_t kArbitratorWaitMs = 5000;       // arbitrator thread wake-up
inline constexpr uint32_t kSettledPauseMs = 4000;         // arbitrator: pause after a settled pass 0
inline constexpr uint32_t kDispatchPauseMs = 50;          // arbitrator: between dispatched peers
inline constexpr uint32_t kMasterListWaitMs = 15000;      // slave arbitrator: waits this long for its master's list
inline constexpr uint32_t kConnectRetryPauseMs = 600;     // between outgoing connection attempts
inline constexpr uint32_t kConnectAttempts = 5;
inline constexpr uint32_t kConnectTimeoutMs = 2000;       // one outgoing attempt waits this long for an answer
inline constexpr uint32_t kAnswerIntervalMs = 1000;       // at most one broadcast answer per sender this often
inline constexpr uint32_t kAcceptPauseMs = 10;            // before an accepted socket's reader runs
inline constexpr uint32_t kYoureArbDelayMaxMs = 255;      // naming waits a random 0 to this long
inline constexpr uint32_t kInstanceMutexWaitMs = 2000;    // GetInstance
inline constexpr uint32_t kStateThreadStopMs = 20000;     // StopEngine waits for the state thread
inline constexpr uint32_t kStopBoundMs = 10000;           // StopEngine returns within this, whatever the network did
inline constexpr uint32_t kSettleWaitMs = 30000;          // UnInitializePeerDLL waits for settling
inline constexpr uint32_t kSettlePollMs = 500;
inline constexpr uint32_t kRefusedRetryGapMs = 1500;     // at most one new announcement per gap after refusals
inline constexpr uint32_t kDropTraceGapMs = 1000;         // at most one trace of dropped datagrams per gap
inline constexpr uint32_t kInboundSilenceMs = 5000;       // an accepted connection completes a message within this
inline constexpr uint32_t kStalledConnectionMs = 30000;  // any connection on which nothing arrived this long is closed
inline constexpr uint32_t kEvictSilentAfterMs = 1000;     // at the limit, one silent this long gives way to a newcomer
}  // namespace timings

// How often the arbitrator thread finds its collection in one shape before it completes it.
namespace collect_counts {
inline constexpr uint16_t kEmptyChecks = 4;    // no entries at all on this many checks (the next one completes)
inline constexpr uint16_t kRebroadcasts = 2;   // settled: re-broadcast this often, then complete
inline constexpr uint16_t kTimeouts = 3;       // unsettled: complete after this many wake-up time-outs
}  // namespace collect_counts

// A wait as the engine uses it: the constant above, scaled when a test asked for it.
using timing_scale::Scaled;

}  // namespace peer_engine
