/*
 * Holds the engine's protocol rules as two constant tables, one for the main state machine and one
 * for a single connection, with the functions that search them. A caller passes its current state
 * and an event and gets back a row naming an action and a next state; carrying out the action and
 * storing the state are left to the caller, because nothing here is modified. The two machines
 * meet in the connection rows that have a condition, which is judged against the main state. The
 * remaining functions classify states, partly by reading the table and partly by the numeric order
 * of the state enumerators.
 */
#include "peer_engine/transition_tables.h"

namespace peer_engine {
namespace {

using enum MainAction;

// No pair of `from` and `event` occurs twice, so the order of the rows does not affect a lookup; a
// second row for the same pair would never be found. The same event can lead to different places:
// END_OF_ARBITRATION ends in STATE_MAIN_PEER from four states, but from
// STATE_PEER_VALIDATE_DETAILS it returns to STATE_INITIATE_DISCOVERY. No row starts from
// STATE_MAIN_PEER, so a lookup there finds nothing.
constexpr MainTransition kMainTable[] = {
    // from                                    event                           to                                     action
    {STATE_START,                              DISCOVER_FROM_PEER,             STATE_PEER_VALIDATE_DETAILS,           kSendYoureArbToFirstHeard},
    {STATE_INITIATE_DISCOVERY,                 DISCOVER_FROM_PEER,             STATE_PEER_VALIDATE_DETAILS,           kSendYoureArbToFirstHeard},
    {STATE_START,                              DISCOVER_RESPONSE_YOURE_ARB,    STATE_ARBITRATOR_COLLECT_PEER_INFO,    kStartArbitratorThread},
    {STATE_INITIATE_DISCOVERY,                 DISCOVER_RESPONSE_YOURE_ARB,    STATE_ARBITRATOR_COLLECT_PEER_INFO,    kStartArbitratorThread},
    {STATE_START,                              CONNECTED_TO_ARBITRATOR,        STATE_PEER_VALIDATE_DETAILS,           kNone},
    {STATE_INITIATE_DISCOVERY,                 CONNECTED_TO_ARBITRATOR,        STATE_PEER_VALIDATE_DETAILS,           kNone},
    {STATE_START,                              END_OF_ARBITRATION,             STATE_MAIN_PEER,                       kNone},
    {STATE_INITIATE_DISCOVERY,                 END_OF_ARBITRATION,             STATE_MAIN_PEER,                       kNone},
    {STATE_PEER_VALIDATE_DETAILS,              DETAILS_CONFIRMED,              STATE_PEER_ARBITRATED,                 kNone},
    // The one way back: an engine whose named arbitrator refused or vanished, and that
    // has heard nothing at all for the orphan time, announces itself again, so that
    // settled engines name it as they name any newcomer.
    {STATE_PEER_VALIDATE_DETAILS,              END_OF_ARBITRATION,             STATE_INITIATE_DISCOVERY,              kRediscover},
    // A you-are-arbitrator command is accepted on the network thread by the state it sees;
    // the state thread may have moved on to being arbitrated meanwhile. The acceptance
    // already went out (the peers were asked for their records), so it is honoured.
    {STATE_PEER_VALIDATE_DETAILS,              DISCOVER_RESPONSE_YOURE_ARB,    STATE_ARBITRATOR_COLLECT_PEER_INFO,    kStartArbitratorThread},
    {STATE_PEER_ARBITRATED,                    DISCOVER_RESPONSE_YOURE_ARB,    STATE_ARBITRATOR_COLLECT_PEER_INFO,    kStartArbitratorThread},
    {STATE_PEER_ARBITRATED,                    RECVD_NEW_PEER_LIST,            STATE_MAIN_PEER,                       kNone},
    {STATE_PEER_ARBITRATED,                    END_OF_ARBITRATION,             STATE_MAIN_PEER,                       kNone},
    {STATE_ARBITRATOR_COLLECT_PEER_INFO,       ARB_DETAILS_IN_CONF,            STATE_ARBITRATOR_CONFER_WITH_SLAVE_ARBS, kSignalArbitrator},
    {STATE_ARBITRATOR_COLLECT_PEER_INFO,       ARB_DETAILS_OUT_CONF,           STATE_ARBITRATOR_CONFER_WITH_MASTER_ARB, kNone},
    {STATE_ARBITRATOR_COLLECT_PEER_INFO,       PEER_LIST_COLLECTION_COMPLETE,  STATE_ARBITRATOR_DISPATCH_PEER_INFO,   kSignalArbitrator},
    {STATE_ARBITRATOR_CONFER_WITH_MASTER_ARB,  PEER_LIST_COLLECTION_COMPLETE,  STATE_ARBITRATOR_DISPATCH_PEER_INFO,   kSignalArbitrator},
    {STATE_ARBITRATOR_CONFER_WITH_SLAVE_ARBS,  PEER_LIST_COLLECTION_COMPLETE,  STATE_ARBITRATOR_DISPATCH_PEER_INFO,   kSignalArbitrator},
    {STATE_ARBITRATOR_DISPATCH_PEER_INFO,      END_OF_ARBITRATION,             STATE_MAIN_PEER,                       kSignalArbitrator},
};

using enum ConnAction;
using enum MainCondition;

// One pair of `from` and `event` has two rows: CONN_INIT with CN_EV_RECV_YOURE_ARB, split by
// opposite conditions so that exactly one applies. Other pairs are unique, and a row added for one
// of them with kAny would be hidden by the earlier row. The last column may hold kUnchanged or
// kDecidedByAction instead of a CONN_ state, so a caller has to check for these before taking it
// as the next state.
constexpr ConnTransition kConnTable[] = {
    // from                              event                  when                 action                  to
    {CONN_INIT,                          SEND_ARB_CONFER,       kAny,                kStateOnly,             CONN_ARB_CONFER_START},
    {CONN_INIT,                          SEND_YOURE_ARB,        kAny,                kStateOnly,             CONN_PEER_ARB_REQ_SENT},
    {CONN_INIT,                          SEND_IM_ARB,           kAny,                kSendReqDetails,        CONN_ARB_REQ_DETAILS_FROM_PEER},
    {CONN_INIT,                          RECV_ARB_CONFER,       kAny,                kConferRequested,       CONN_ARB_RECVD_ARB_CONFER},
    {CONN_INIT,                          RECV_REQ_DETAILS,      kAny,                kArbitratorContact,     CONN_PRE_SEND_DETAILS},
    {CONN_INIT,                          RECV_IM_ARB,           kAny,                kArbitratorContact,     CONN_PRE_SEND_DETAILS},
    {CONN_INIT,                          RECV_PEER_LIST,        kAny,                kNewListAndClose,       CONN_ARB_CONFER_PLIST_RECVD},
    {CONN_INIT,                          CN_EV_RECV_YOURE_ARB,  kAcceptsArbitration, kAcceptArbitration,     CONN_ARB_REQ_DETAILS_FROM_PEER},
    {CONN_INIT,                          CN_EV_RECV_YOURE_ARB,  kRefusesArbitration, kRefuseArbitration,     kUnchanged},
    {CONN_PEER_WAIT_ARB_CALL,            RECV_PEER_LIST,        kAny,                kNewList,               CONN_ARB_CONFER_PLIST_RECVD},
    {CONN_PEER_WAIT_ARB_CALL,            CN_EV_RECV_YOURE_ARB,  kAny,                kRefuseBeingArbitrated, kUnchanged},
    {CONN_PEER_WAIT_ARB_CALL,            RECV_IM_ARB,           kAny,                kRefuseBeingArbitrated, kUnchanged},
    {CONN_ARB_REQ_DETAILS_FROM_PEER,     RECV_DETAILS,          kAny,                kJudgeDetails,          kDecidedByAction},
    {CONN_ARB_PEER_PLIST_REQUESTED,      SEND_REQ_PEER_LIST,    kAny,                kStateOnly,             kUnchanged},
    {CONN_ARB_PEER_PLIST_REQUESTED,      RECV_PEER_LIST,        kAny,                kNewListAndClose,       kUnchanged},
    {CONN_ARB_RECVD_ARB_CONFER,          SEND_REQ_PEER_LIST,    kAny,                kStateOnly,             CONN_ARB_CONFER_PLIST_REQD},
    {CONN_ARB_RECVD_ARB_CONFER,          RECV_DETAILS_OK,       kAny,                kConferEntry,           kUnchanged},
    {CONN_ARB_RECVD_ARB_CONFER,          RECV_DETAILS_NOTOK,    kAny,                kClose,                 kUnchanged},
    {CONN_ARB_CONFER_PLIST_REQD,         RECV_PEER_LIST,        kAny,                kFullListReceived,      CONN_ARB_CONFER_PLIST_RECVD},
    {CONN_ARB_CONFER_PLIST_RECVD,        CN_EV_SEND_PEER_LIST,  kAny,                kStateOnly,             CONN_ARB_DISTRIB_FINAL_PLIST},
    {CONN_ARB_CONFER_PLIST_RECVD,        RECV_ARB_END,          kAny,                kClose,                 kUnchanged},
    {CONN_PRE_SEND_DETAILS,              RECV_DETAILS_OK,       kAny,                kStateOnly,             CONN_PEER_DISCONNECT_WAIT},
    {CONN_PRE_SEND_DETAILS,              RECV_DETAILS_NOTOK,    kAny,                kClose,                 kUnchanged},
    {CONN_PRE_SEND_DETAILS,              RECV_ARB_CONFER,       kAny,                kStateOnly,             kUnchanged},
    {CONN_PRE_SEND_DETAILS,              RECV_IM_ARB,           kAny,                kStateOnly,             kUnchanged},
    {CONN_PRE_SEND_DETAILS,              RECV_REQ_PEER_LIST,    kAny,                kConfirmAndSendList,    kUnchanged},
    // Two engines that named each other over one connection: where this engine takes
    // being named at all, it takes it here too instead of leaving both waiting.
    {CONN_PEER_ARB_REQ_SENT,             CN_EV_RECV_YOURE_ARB,  kAcceptsArbitration, kAcceptArbitration,     CONN_ARB_REQ_DETAILS_FROM_PEER},
    {CONN_PEER_ARB_REQ_SENT,             SEND_YOURE_ARB,        kAny,                kStateOnly,             kUnchanged},
    {CONN_PEER_ARB_REQ_SENT,             RECV_DETAILS_NOTOK,    kAny,                kClose,                 kUnchanged},
    {CONN_PEER_ARB_REQ_SENT,             RECV_REQ_DETAILS,      kAny,                kSendDetails,           CONN_PEER_DETAIL_REQ_RECVD},
    {CONN_PEER_DETAIL_REQ_RECVD,         RECV_DETAILS_NOTOK,    kAny,                kClose,                 kUnchanged},
    {CONN_PEER_DETAIL_REQ_RECVD,         RECV_DETAILS,          kAny,                kTakeArbitratorRecord,  kUnchanged},
    {CONN_PEER_DETAIL_REQ_RECVD,         RECV_REQ_PEER_LIST,    kAny,                kBeginReArbitration,    CONN_PEER_DISCONNECT_WAIT},
    {CONN_ARB_CONFER_START,              RECV_DETAILS,          kAny,                kConfirmConferDetails,  CONN_ARB_CONF_DET_OK_SENT},
    {CONN_ARB_CONF_DET_OK_SENT,          RECV_REQ_PEER_LIST,    kAny,                kSendListToMaster,      CONN_ARB_CONF_PLIST_REQ_RECVD},
    {CONN_ARB_CONF_PLIST_REQ_RECVD,      RECV_PEER_LIST,        kAny,                kMasterListAndClose,    kUnchanged},
    {CONN_NORMAL,                        SEND_YOURE_ARB,        kAny,                kStateOnly,             CONN_PEER_ARB_REQ_SENT},
    {CONN_NORMAL,                        RECV_PEER_LIST,        kAny,                kStateOnly,             kUnchanged},
    {CONN_NORMAL,                        CN_EV_RECV_YOURE_ARB,  kAny,                kLateReply,             kUnchanged},
    {CONN_NORMAL,                        RECV_IM_ARB,           kAny,                kLateReply,             kUnchanged},
    {CONN_NORMAL,                        RECV_ARB_END,          kAny,                kClose,                 kUnchanged},
};

// Judges a row's condition against the main state. Arbitration is accepted while the engine is
// still starting or discovering, and also while it is already an arbitrator.
bool Holds(MainCondition condition, int32_t mainState) {
  switch (condition) {
    case kAny:
      return true;
    case kAcceptsArbitration:
      return mainState == STATE_START || mainState == STATE_INITIATE_DISCOVERY ||
             IsArbitratorState(mainState);
    case kRefusesArbitration:
      // Defined as the negation of the accepting case, so the two CONN_INIT rows cannot both match
      // or both fail, even after the accepting states are changed.
      return !Holds(kAcceptsArbitration, mainState);
  }
  // Reached only with a value that is none of the three conditions; such a row then never matches.
  return false;
}

}  // namespace

// The span refers to a constant table with static storage, so it stays valid for the life of the
// program.
std::span<const MainTransition> MainTransitions() { return kMainTable; }

// Scans the table from the top and returns a pointer into it, which the caller must not free. For
// example, STATE_PEER_ARBITRATED with RECVD_NEW_PEER_LIST gives the row to STATE_MAIN_PEER with
// kNone. A null result means that the event has no rule in this state, so it must be tested before
// the row is used.
const MainTransition* FindMainTransition(int32_t state, int32_t event) {
  for (const MainTransition& row : kMainTable) {
    if (row.from == state && row.event == event) return &row;
  }
  return nullptr;
}

std::span<const ConnTransition> ConnTransitions() { return kConnTable; }

// The first row that matches state, event and condition wins. `mainState` matters only for rows
// whose condition is not kAny. With CONN_INIT and CN_EV_RECV_YOURE_ARB, STATE_INITIATE_DISCOVERY
// finds the accepting row, while a main state that does not accept passes over it and finds the
// refusing one. CONN_PEER_ARB_REQ_SENT has only the accepting row for that event, so there a main
// state that does not accept gives null.
const ConnTransition* FindConnTransition(int32_t connState, int32_t event, int32_t mainState) {
  for (const ConnTransition& row : kConnTable) {
    if (row.from == connState && row.event == event && Holds(row.when, mainState)) return &row;
  }
  return nullptr;
}

// Derived from the table, so adding or removing a RECV_PEER_LIST row changes this answer too. The
// row's condition is not looked at, which is exact only while these rows use kAny. CONN_NORMAL
// counts as expecting a list although its row leaves the state unchanged;
// CONN_ARB_CONFER_PLIST_RECVD has no such row and gives false.
bool ExpectsPeerList(int32_t connState) {
  for (const ConnTransition& row : kConnTable) {
    if (row.from == connState && row.event == RECV_PEER_LIST) return true;
  }
  return false;
}

// Two of these formats take two strings and the one for CONN_PEER_DETAIL_REQ_RECVD takes none.
// UnhandledTraceHasNames must agree with this choice.
const char* UnhandledTraceFormat(int32_t connState) {
  if (connState == CONN_PRE_SEND_DETAILS) return "Peers Services: UNHANDLED EVENT! %s - %s";
  if (connState == CONN_PEER_DETAIL_REQ_RECVD) return "Peer Services: UNHANDLED EVENT!!!";
  return "Peer Services: UNHANDLED EVENT! %s - %s";
}

// True exactly for the states whose format above contains the two %s. If the two functions
// disagreed, a caller relying on this answer could print a %s without an argument, which is
// undefined behaviour.
bool UnhandledTraceHasNames(int32_t connState) { return connState != CONN_PEER_DETAIL_REQ_RECVD; }

// Chooses the state in which a connection enters kConnTable, and with it the treatment of a peer
// that names this engine: CONN_INIT decides by the main state, CONN_PEER_WAIT_ARB_CALL refuses
// being arbitrated, and CONN_NORMAL answers with kLateReply. The comparisons rely on the numeric
// order of the main states, so renumbering them changes the result.
ConnState InitialStateForAccepted(int32_t mainState) {
  if (mainState >= STATE_PEER_ARBITRATED && mainState <= STATE_PEER_LIST_UPDATED) {
    return CONN_PEER_WAIT_ARB_CALL;
  }
  // Comes after the range test, so a state that satisfied both would get CONN_PEER_WAIT_ARB_CALL.
  if (mainState >= STATE_MAIN_PEER) return CONN_NORMAL;
  return CONN_INIT;
}

// Both ends are included. A state inserted between them in the enumeration would count as
// arbitrating and, through Holds, would also start to accept arbitration.
bool IsArbitratorState(int32_t mainState) {
  return mainState >= STATE_ARBITRATOR_COLLECT_PEER_INFO &&
         mainState <= STATE_ARBITRATOR_DISPATCH_PEER_INFO;
}

// Covers both sides of a conference: the first three states follow one another in kConnTable on
// the side that sends its list to the master, the last two on the side that requests a list.
// CONN_ARB_CONFER_PLIST_RECVD is not included: there the list has already arrived, and the state
// is also reached from CONN_INIT and CONN_PEER_WAIT_ARB_CALL without a conference. A new
// conferring state must be added here by hand.
bool IsConferringState(int32_t connState) {
  switch (connState) {
    case CONN_ARB_CONFER_START:
    case CONN_ARB_CONF_DET_OK_SENT:
    case CONN_ARB_CONF_PLIST_REQ_RECVD:
    case CONN_ARB_RECVD_ARB_CONFER:
    case CONN_ARB_CONFER_PLIST_REQD:
      return true;
    default:
      return false;
  }
}

}  // namespace peer_engine
