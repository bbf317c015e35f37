#pragma once
// The two state machines of the engine as data, one row per transition, so that they
// read like the protocol's own tables. The engine looks a row up and runs its action;
// a combination without a row is unhandled and is traced in one place.

#include <cstdint>
#include <span>

#include "peer_engine/protocol_ids.h"

namespace peer_engine {

// ---- Main state machine -------------------------------------------------------------

enum class MainAction {
  kNone,
  kSendYoureArbToFirstHeard,  // SendP2PYoureArb(firstHeardPeer) with its trace
  kStartArbitratorThread,     // unless one is running
  kSignalArbitrator,          // set arbitratorEvent
  kRediscover,                // SendP2PDiscover: announce this engine again
};

struct MainTransition {
  MainState from;
  MainEvent event;
  MainState to;
  MainAction action;
};

std::span<const MainTransition> MainTransitions();
// The row for a state and an event, or null when the event does nothing there.
const MainTransition* FindMainTransition(int32_t state, int32_t event);

// ---- Connection state machine -------------------------------------------------------

// Conditions on the main state under which a connection row applies.
enum class MainCondition {
  kAny,
  kAcceptsArbitration,  // STATE_START, STATE_INITIATE_DISCOVERY or an arbitrator state 8-11
  kRefusesArbitration,  // every other main state
};

enum class ConnAction {
  kStateOnly,                // nothing but the state change, if any
  kClose,
  kSendReqDetails,           // SendReqDetails(peer)
  kSendDetails,              // SendDetails(peer)
  kConferRequested,          // post RECVD_ARB_CONFER; SendDetails(peer)
  kArbitratorContact,        // post CONNECTED_TO_ARBITRATOR; SendDetails(peer)
  kNewListAndClose,          // post RECVD_NEW_PEER_LIST; close
  kNewList,                  // post RECVD_NEW_PEER_LIST
  kAcceptArbitration,        // new arbitration entry; signal; post DISCOVER_RESPONSE_YOURE_ARB; SendReqDetails
  kRefuseArbitration,        // trace "You're arb received, in %s but main state is %s"; close
  kRefuseBeingArbitrated,    // trace "You're arb reply but being arbitrated %s - %s"; close
  kJudgeDetails,             // accept or refuse the peer's record (sets the state itself)
  kConferEntry,              // post ARB_DETAILS_IN_CONF; conferring entry (request the list if asked)
  kFullListReceived,         // post RECVD_FULL_PEER_LIST; signal arbitratorEvent
  kConfirmAndSendList,       // post DETAILS_CONFIRMED; SendPeerList(peer)
  kTakeArbitratorRecord,     // keep the arbitrator's record, state unchanged
  kBeginReArbitration,       // back up and trim when settled; post DETAILS_CONFIRMED
  kConfirmConferDetails,     // send P2P_CMD_DETAILS_OK; post ARB_DETAILS_OUT_CONF
  kSendListToMaster,         // SendPeerList(peer); post PEER_LIST_SENT_TO_ARB
  kMasterListAndClose,       // post PEER_LIST_COLLECTION_COMPLETE; close
  kLateReply,                // trace "Late broadcast reply %s - %s"; close
};

// `to` for rows that leave the state as it is, and for the row whose action decides.
inline constexpr int32_t kUnchanged = -1;
inline constexpr int32_t kDecidedByAction = -2;

struct ConnTransition {
  ConnState from;
  ConnEvent event;
  MainCondition when;
  ConnAction action;
  int32_t to;
};

std::span<const ConnTransition> ConnTransitions();
// The row for a connection state, an event and the current main state, or null.
const ConnTransition* FindConnTransition(int32_t connState, int32_t event, int32_t mainState);
// True when a connection in `connState` has a row for a received peer list: only there
// is a peer list merged into the engine's list, and, once the engine is settled, on any
// of its connections.
bool ExpectsPeerList(int32_t connState);
// The trace format for an unhandled combination in `connState`: two %s (state and
// event name), except in CONN_PEER_DETAIL_REQ_RECVD, whose text has none.
const char* UnhandledTraceFormat(int32_t connState);
bool UnhandledTraceHasNames(int32_t connState);

// The state an accepted connection starts in, chosen from the main state.
ConnState InitialStateForAccepted(int32_t mainState);

bool IsArbitratorState(int32_t mainState);  // 8 to 11

// A connection state of an exchange of conferring between two arbitrators, on the side
// that offered it or on the side that took the offer.
bool IsConferringState(int32_t connState);

}  // namespace peer_engine
