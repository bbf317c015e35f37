#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "peer_engine/transition_tables.h"

namespace peer_engine {
namespace {

TEST(MainTransitions, ListedRowsAsCases) {
  struct Case {
    MainState from;
    MainEvent event;
    MainState to;
    MainAction action;
  };
  const Case cases[] = {
      {STATE_START, DISCOVER_FROM_PEER, STATE_PEER_VALIDATE_DETAILS, MainAction::kSendYoureArbToFirstHeard},
      {STATE_INITIATE_DISCOVERY, DISCOVER_RESPONSE_YOURE_ARB, STATE_ARBITRATOR_COLLECT_PEER_INFO,
       MainAction::kStartArbitratorThread},
      {STATE_INITIATE_DISCOVERY, END_OF_ARBITRATION, STATE_MAIN_PEER, MainAction::kNone},
      {STATE_START, CONNECTED_TO_ARBITRATOR, STATE_PEER_VALIDATE_DETAILS, MainAction::kNone},
      {STATE_PEER_VALIDATE_DETAILS, DETAILS_CONFIRMED, STATE_PEER_ARBITRATED, MainAction::kNone},
      // An acceptance made on the network thread while the state moved on is honoured.
      {STATE_PEER_VALIDATE_DETAILS, DISCOVER_RESPONSE_YOURE_ARB, STATE_ARBITRATOR_COLLECT_PEER_INFO,
       MainAction::kStartArbitratorThread},
      {STATE_PEER_ARBITRATED, DISCOVER_RESPONSE_YOURE_ARB, STATE_ARBITRATOR_COLLECT_PEER_INFO,
       MainAction::kStartArbitratorThread},
      {STATE_PEER_ARBITRATED, RECVD_NEW_PEER_LIST, STATE_MAIN_PEER, MainAction::kNone},
      {STATE_ARBITRATOR_COLLECT_PEER_INFO, ARB_DETAILS_IN_CONF, STATE_ARBITRATOR_CONFER_WITH_SLAVE_ARBS,
       MainAction::kSignalArbitrator},
      {STATE_ARBITRATOR_COLLECT_PEER_INFO, ARB_DETAILS_OUT_CONF, STATE_ARBITRATOR_CONFER_WITH_MASTER_ARB,
       MainAction::kNone},
      {STATE_ARBITRATOR_CONFER_WITH_MASTER_ARB, PEER_LIST_COLLECTION_COMPLETE,
       STATE_ARBITRATOR_DISPATCH_PEER_INFO, MainAction::kSignalArbitrator},
      {STATE_ARBITRATOR_DISPATCH_PEER_INFO, END_OF_ARBITRATION, STATE_MAIN_PEER, MainAction::kSignalArbitrator},
  };
  for (const Case& c : cases) {
    const MainTransition* row = FindMainTransition(c.from, c.event);
    ASSERT_NE(row, nullptr) << MainStateName(c.from) << " + " << MainEventName(c.event);
    EXPECT_EQ(row->to, c.to) << MainStateName(c.from) << " + " << MainEventName(c.event);
    EXPECT_EQ(row->action, c.action) << MainStateName(c.from) << " + " << MainEventName(c.event);
  }
}

TEST(MainTransitions, CombinationsWithoutEffect) {
  const std::pair<MainState, MainEvent> none[] = {
      {STATE_MAIN_PEER, DISCOVER_FROM_PEER},
      {STATE_MAIN_PEER, END_OF_ARBITRATION},
      {STATE_ARBITRATOR_COLLECT_PEER_INFO, END_OF_ARBITRATION},
      {STATE_PEER_ARBITRATED, DETAILS_CONFIRMED},
  };
  for (auto [state, event] : none) {
    EXPECT_EQ(FindMainTransition(state, event), nullptr) << MainStateName(state) << " + " << MainEventName(event);
  }
  // These events are acted on where they are posted, never by the table.
  for (MainEvent event : {NO_EVENT, DISCOVER_FROM_ARBITRATOR, RECVD_ARB_CONFER, RECVD_FULL_PEER_LIST,
                          PEER_LIST_SENT_TO_ARB, SHUTTING_DOWN}) {
    for (int32_t state = 0; state < kMainStateCount; ++state) {
      EXPECT_EQ(FindMainTransition(state, event), nullptr) << MainStateName(state) << " + " << MainEventName(event);
    }
  }
}

TEST(MainTransitions, OnlyTheStuckPeerMovesBackAndRowsAreUnique) {
  std::set<std::pair<int32_t, int32_t>> seen;
  for (const MainTransition& row : MainTransitions()) {
    if (row.from == STATE_PEER_VALIDATE_DETAILS && row.event == END_OF_ARBITRATION) {
      EXPECT_EQ(row.to, STATE_INITIATE_DISCOVERY);
      EXPECT_EQ(row.action, MainAction::kRediscover);
    } else {
      EXPECT_GT(row.to, row.from) << MainStateName(row.from) << " + " << MainEventName(row.event);
    }
    EXPECT_TRUE(seen.insert({row.from, row.event}).second) << MainStateName(row.from);
  }
}

TEST(ConnTransitions, YoureArbIsAcceptedOnlyWhereTheMainStateAllows) {
  for (int32_t main = 0; main < kMainStateCount; ++main) {
    const ConnTransition* row = FindConnTransition(CONN_INIT, CN_EV_RECV_YOURE_ARB, main);
    ASSERT_NE(row, nullptr) << MainStateName(main);
    const bool accepts = main == STATE_START || main == STATE_INITIATE_DISCOVERY ||
                         (main >= STATE_ARBITRATOR_COLLECT_PEER_INFO && main <= STATE_ARBITRATOR_DISPATCH_PEER_INFO);
    EXPECT_EQ(row->action, accepts ? ConnAction::kAcceptArbitration : ConnAction::kRefuseArbitration)
        << MainStateName(main);
    EXPECT_EQ(row->to, accepts ? int32_t{CONN_ARB_REQ_DETAILS_FROM_PEER} : kUnchanged) << MainStateName(main);
  }
}

TEST(ConnTransitions, RowsAsCases) {
  struct Case {
    ConnState from;
    ConnEvent event;
    ConnAction action;
    int32_t to;
  };
  const Case cases[] = {
      {CONN_INIT, SEND_ARB_CONFER, ConnAction::kStateOnly, CONN_ARB_CONFER_START},
      {CONN_INIT, SEND_IM_ARB, ConnAction::kSendReqDetails, CONN_ARB_REQ_DETAILS_FROM_PEER},
      {CONN_INIT, RECV_ARB_CONFER, ConnAction::kConferRequested, CONN_ARB_RECVD_ARB_CONFER},
      {CONN_INIT, RECV_IM_ARB, ConnAction::kArbitratorContact, CONN_PRE_SEND_DETAILS},
      {CONN_INIT, RECV_PEER_LIST, ConnAction::kNewListAndClose, CONN_ARB_CONFER_PLIST_RECVD},
      {CONN_PEER_WAIT_ARB_CALL, RECV_IM_ARB, ConnAction::kRefuseBeingArbitrated, kUnchanged},
      {CONN_ARB_REQ_DETAILS_FROM_PEER, RECV_DETAILS, ConnAction::kJudgeDetails, kDecidedByAction},
      {CONN_ARB_RECVD_ARB_CONFER, SEND_REQ_PEER_LIST, ConnAction::kStateOnly, CONN_ARB_CONFER_PLIST_REQD},
      {CONN_ARB_RECVD_ARB_CONFER, RECV_DETAILS_OK, ConnAction::kConferEntry, kUnchanged},
      {CONN_ARB_CONFER_PLIST_REQD, RECV_PEER_LIST, ConnAction::kFullListReceived, CONN_ARB_CONFER_PLIST_RECVD},
      {CONN_ARB_CONFER_PLIST_RECVD, CN_EV_SEND_PEER_LIST, ConnAction::kStateOnly, CONN_ARB_DISTRIB_FINAL_PLIST},
      {CONN_PRE_SEND_DETAILS, RECV_REQ_PEER_LIST, ConnAction::kConfirmAndSendList, kUnchanged},
      {CONN_PEER_ARB_REQ_SENT, RECV_REQ_DETAILS, ConnAction::kSendDetails, CONN_PEER_DETAIL_REQ_RECVD},
      {CONN_PEER_DETAIL_REQ_RECVD, RECV_DETAILS, ConnAction::kTakeArbitratorRecord, kUnchanged},
      {CONN_PEER_DETAIL_REQ_RECVD, RECV_REQ_PEER_LIST, ConnAction::kBeginReArbitration, CONN_PEER_DISCONNECT_WAIT},
      {CONN_ARB_CONFER_START, RECV_DETAILS, ConnAction::kConfirmConferDetails, CONN_ARB_CONF_DET_OK_SENT},
      {CONN_ARB_CONF_DET_OK_SENT, RECV_REQ_PEER_LIST, ConnAction::kSendListToMaster, CONN_ARB_CONF_PLIST_REQ_RECVD},
      {CONN_ARB_CONF_PLIST_REQ_RECVD, RECV_PEER_LIST, ConnAction::kMasterListAndClose, kUnchanged},
      {CONN_NORMAL, SEND_YOURE_ARB, ConnAction::kStateOnly, CONN_PEER_ARB_REQ_SENT},
      {CONN_NORMAL, RECV_IM_ARB, ConnAction::kLateReply, kUnchanged},
      {CONN_NORMAL, RECV_ARB_END, ConnAction::kClose, kUnchanged},
  };
  for (const Case& c : cases) {
    const ConnTransition* row = FindConnTransition(c.from, c.event, STATE_MAIN_PEER);
    ASSERT_NE(row, nullptr) << ConnStateName(c.from) << " + " << ConnEventName(c.event);
    EXPECT_EQ(row->action, c.action) << ConnStateName(c.from) << " + " << ConnEventName(c.event);
    EXPECT_EQ(row->to, c.to) << ConnStateName(c.from) << " + " << ConnEventName(c.event);
  }
}

TEST(ConnTransitions, SilentStatesAndUnhandledTraces) {
  for (ConnState silent : {CONN_ARB_PEER_INVALID, CONN_ARB_DISTRIB_FINAL_PLIST, CONN_PEER_DISCONNECT_WAIT,
                           CONN_PEER_LIST_RECVD, CONN_PRE_INC_WAIT}) {
    for (int32_t event = 0; event < kConnEventCount; ++event) {
      EXPECT_EQ(FindConnTransition(silent, event, STATE_START), nullptr) << ConnStateName(silent);
    }
  }
  EXPECT_EQ(FindConnTransition(CONN_NORMAL, RECV_DETAILS, STATE_MAIN_PEER), nullptr);
  EXPECT_STREQ(UnhandledTraceFormat(CONN_INIT), "Peer Services: UNHANDLED EVENT! %s - %s");
  EXPECT_STREQ(UnhandledTraceFormat(CONN_PRE_SEND_DETAILS), "Peers Services: UNHANDLED EVENT! %s - %s");
  EXPECT_STREQ(UnhandledTraceFormat(CONN_PEER_DETAIL_REQ_RECVD), "Peer Services: UNHANDLED EVENT!!!");
  EXPECT_FALSE(UnhandledTraceHasNames(CONN_PEER_DETAIL_REQ_RECVD));
}

TEST(ConnTransitions, AcceptedConnectionStartsByMainState) {
  const std::pair<MainState, ConnState> cases[] = {
      {STATE_START, CONN_INIT},
      {STATE_PEER_VALIDATE_DETAILS, CONN_INIT},
      {STATE_PEER_ARBITRATED, CONN_PEER_WAIT_ARB_CALL},
      {STATE_PEER_LIST_UPDATED, CONN_PEER_WAIT_ARB_CALL},
      {STATE_ARBITRATOR, CONN_INIT},
      {STATE_ARBITRATOR_DISPATCH_PEER_INFO, CONN_INIT},
      {STATE_MAIN_PEER, CONN_NORMAL},
      {STATE_LAST_STATE, CONN_NORMAL},
  };
  for (auto [main, expected] : cases) EXPECT_EQ(InitialStateForAccepted(main), expected) << MainStateName(main);
}

}  // namespace
}  // namespace peer_engine
