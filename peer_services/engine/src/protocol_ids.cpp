/*
 * Turns numeric states, events and commands into text through one table per number space, with a
 * shared bounds-checked lookup behind the public functions. The number itself is the index, so a
 * table's order is part of its meaning. The returned pointers refer to string literals, so callers
 * must not free them.
 */
#include "peer_engine/protocol_ids.h"

#include <array>

namespace peer_engine {
namespace {

// Entries must stay in the numeric order of the states; 7, for example, gives "STATE_ARBITRATOR".
// Surplus entries fail to compile, but too few leave null pointers at the end, which Lookup would
// hand out.
constexpr std::array<const char*, kMainStateCount> kMainStateNames = {
    "STATE_START",
    "STATE_INITIATE_DISCOVERY",
    "STATE_PEER_VALIDATE_DETAILS",
    "STATE_PEER_ARBITRATED",
    "STATE_PEER_ARBITRATED_DENIED",
    "STATE_PEER_CALLBACK_WAIT",
    "STATE_PEER_LIST_UPDATED",
    "STATE_ARBITRATOR",
    "STATE_ARBITRATOR_COLLECT_PEER_INFO",
    "STATE_ARBITRATOR_CONFER_WITH_MASTER_ARB",
    "STATE_ARBITRATOR_CONFER_WITH_SLAVE_ARBS",
    "STATE_ARBITRATOR_DISPATCH_PEER_INFO",
    "STATE_MAIN_PEER",
    "STATE_LAST_STATE",
};

// SEND_ARB_CONFER is 8 here but 2 among the connection events, so the text alone does not tell
// which table a number came from.
constexpr std::array<const char*, MAX_STATE_EVENTS> kMainEventNames = {
    "NO_EVENT",
    "DISCOVER_FROM_PEER",
    "DISCOVER_FROM_ARBITRATOR",
    "DISCOVER_RESPONSE_PEER_TO_ARB",
    "DISCOVER_RESPONSE_YOURE_ARB",
    "DISCOVER_OTHER_ARBITRATORS",
    "CONNECTED_TO_ARBITRATOR",
    "RECVD_ARB_CONFER",
    "SEND_ARB_CONFER",
    "DETAILS_DENIED",
    "DETAILS_CONFIRMED",
    "ARB_DETAILS_IN_CONF",
    "ARB_DETAILS_OUT_CONF",
    "ARB_DETAILS_OUT_DENIED",
    "BECOME_ARBITRATOR",
    "RECVD_NEW_PEER_LIST",
    "RECVD_FULL_PEER_LIST",
    "PEER_LIST_SENT_TO_ARB",
    "PEER_LIST_COLLECTION_COMPLETE",
    "END_OF_ARBITRATION",
    "SHUTTING_DOWN",
};

// The prefixes do not form single ranges: CONN_PEER_ names sit at 1 to 2 and 16 to 19, CONN_ARB_
// names at 3 to 12 and 20 to 26. A range test on the number cannot stand in for the role.
constexpr std::array<const char*, kConnStateCount> kConnStateNames = {
    "CONN_INIT",
    "CONN_PEER_WAIT_ARB_CALL",
    "CONN_PEER_LIST_RECVD",
    "CONN_ARB_INIT_WAIT",
    "CONN_ARB_REQ_DETAILS_FROM_PEER",
    "CONN_ARB_RECVD_PEER_DETAILS",
    "CONN_ARB_PEER_INVALID",
    "CONN_ARB_PEER_PLIST_REQUESTED",
    "CONN_ARB_PEER_PLIST_RECVD",
    "CONN_ARB_RECVD_ARB_CONFER",
    "CONN_ARB_CONFER_PLIST_REQD",
    "CONN_ARB_CONFER_PLIST_RECVD",
    "CONN_ARB_DISTRIB_FINAL_PLIST",
    "CONN_PRE_INC_WAIT",
    "CONN_PRE_SEND_DETAILS",
    "CONN_INCOMING_CONN_END",
    "CONN_PEER_ARB_REQ_SENT",
    "CONN_PEER_DETAIL_REQ_RECVD",
    "CONN_PEER_PLIST_REQ_RECVD",
    "CONN_PEER_DISCONNECT_WAIT",
    "CONN_ARB_PEER_UPD_PLIST_SENT",
    "CONN_ARB_ARBITRATION_END",
    "CONN_ARB_CONFER_START",
    "CONN_ARB_CONF_DET_MISMATCH_SENT",
    "CONN_ARB_CONF_DET_OK_SENT",
    "CONN_ARB_CONF_PLIST_REQ_RECVD",
    "CONN_ARB_CONF_FPLIST_RECVD",
    "CONN_NORMAL",
};

// The receiving half mirrors the sending half 11 places later: SEND_DETAILS is 4 and RECV_DETAILS
// is 15. An event inserted in one half alone breaks that pairing.
constexpr std::array<const char*, kConnEventCount> kConnEventNames = {
    "SEND_DETAILS_OK",
    "SEND_DETAILS_NOTOK",
    "SEND_ARB_CONFER",
    "SEND_REQ_DETAILS",
    "SEND_DETAILS",
    "SEND_REQ_PEER_LIST",
    "CN_EV_SEND_PEER_LIST",
    "SEND_YOURE_ARB",
    "SEND_END_ARBITRATION",
    "SEND_IM_ARB",
    "SEND_ARB_END",
    "RECV_DETAILS_OK",
    "RECV_DETAILS_NOTOK",
    "RECV_ARB_CONFER",
    "RECV_REQ_DETAILS",
    "RECV_DETAILS",
    "RECV_REQ_PEER_LIST",
    "RECV_PEER_LIST",
    "CN_EV_RECV_YOURE_ARB",
    "RECV_END_ARBITRATION",
    "RECV_IM_ARB",
    "RECV_ARB_END",
};

// Index 0 is not a command; 11 carries its own trace label.
constexpr std::array<const char*, MAX_P2P_CMDS> kCommandNames = {
    "UNKNOWN",
    "P2P_CMD_DISCOVER",
    "P2P_CMD_IM_ARB",
    "P2P_CMD_YOURE_ARB",
    "P2P_CMD_ARB_CONFER",
    "P2P_CMD_END_ARBITRATION",
    "P2P_CMD_REQ_DETAILS",
    "P2P_CMD_DETAILS",
    "P2P_CMD_DETAILS_OK",
    "P2P_CMD_DETAILS_NOTOK",
    "P2P_CMD_REQ_PEER_LIST",
    "PEER_LIST_SEND",
    "P2P_CMD_ARB_END",
    "P2P_CMD_EXT_NOTIFY",
};

template <std::size_t N>
const char* Lookup(const std::array<const char*, N>& names, int32_t value) {
  // N comes from the table's type, so the bound follows each table. Negative values are caught
  // before the cast to an unsigned type; -1 gives "UNKNOWN".
  if (value < 0 || static_cast<std::size_t>(value) >= N) return "UNKNOWN";
  return names[static_cast<std::size_t>(value)];
}

}  // namespace

const char* MainStateName(int32_t state) { return Lookup(kMainStateNames, state); }
const char* MainEventName(int32_t event) { return Lookup(kMainEventNames, event); }
const char* ConnStateName(int32_t state) { return Lookup(kConnStateNames, state); }
const char* ConnEventName(int32_t event) { return Lookup(kConnEventNames, event); }
// Command 0 also reads "UNKNOWN", so that text covers both index 0 and numbers outside the table.
const char* CommandName(int32_t command) { return Lookup(kCommandNames, command); }

}  // namespace peer_engine
