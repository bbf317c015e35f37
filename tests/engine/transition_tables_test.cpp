/*
 * Checks the main and connection transition tables as plain data, without running an engine. Some
 * tests look up single pairs of state and event and pin the row, or the lack of one, that comes
 * back. Others walk the whole table for properties that no single lookup shows: direction,
 * uniqueness and reachability. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>
#include <utility>

#include "peer_engine/transition_tables.h"

namespace peer_engine {
namespace {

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
    // Counting through the state numbers covers a state added below kMainStateCount without a
    // change here.
    for (int32_t state = 0; state < kMainStateCount; ++state) {
      EXPECT_EQ(FindMainTransition(state, event), nullptr) << MainStateName(state) << " + " << MainEventName(event);
    }
  }
}

TEST(MainTransitions, OnlyTheStuckPeerMovesBackAndRowsAreUnique) {
  std::set<std::pair<int32_t, int32_t>> seen;
  for (const MainTransition& row : MainTransitions()) {
    // This one row may go back, to start discovery again. Without it as an exception the check
    // below would fail.
    if (row.from == STATE_PEER_VALIDATE_DETAILS && row.event == END_OF_ARBITRATION) {
      EXPECT_EQ(row.to, STATE_INITIATE_DISCOVERY);
      EXPECT_EQ(row.action, MainAction::kRediscover);
    } else {
      // The comparison relies on the numeric order of MainState. A row that stays in its own state
      // fails as well, so the exempt row is the only way round a loop.
      EXPECT_GT(row.to, row.from) << MainStateName(row.from) << " + " << MainEventName(row.event);
    }
    // insert() reports false for a pair already present, so a repeated state and event fails even
    // when the two rows differ in target or action.
    EXPECT_TRUE(seen.insert({row.from, row.event}).second) << MainStateName(row.from);
  }
}

TEST(ConnTransitions, YoureArbIsAcceptedOnlyWhereTheMainStateAllows) {
  for (int32_t main = 0; main < kMainStateCount; ++main) {
    const ConnTransition* row = FindConnTransition(CONN_INIT, CN_EV_RECV_YOURE_ARB, main);
    // ASSERT rather than EXPECT, because the row is dereferenced below.
    ASSERT_NE(row, nullptr) << MainStateName(main);
    // The second part is a numeric range, so a state inserted between its two ends is expected to
    // accept as well.
    const bool accepts = main == STATE_START || main == STATE_INITIATE_DISCOVERY ||
                         (main >= STATE_ARBITRATOR_COLLECT_PEER_INFO && main <= STATE_ARBITRATOR_DISPATCH_PEER_INFO);
    EXPECT_EQ(row->action, accepts ? ConnAction::kAcceptArbitration : ConnAction::kRefuseArbitration)
        << MainStateName(main);
    EXPECT_EQ(row->to, accepts ? int32_t{CONN_ARB_REQ_DETAILS_FROM_PEER} : kUnchanged) << MainStateName(main);
  }
}

TEST(ConnTransitions, AtMostOneRowAppliesToAStateAndAnEvent) {
  // FindConnTransition takes the first row that applies: a second one would never run.
  std::map<std::pair<int32_t, int32_t>, std::vector<MainCondition>> conditions;
  for (const ConnTransition& row : ConnTransitions()) conditions[{row.from, row.event}].push_back(row.when);
  for (const auto& [key, whens] : conditions) {
    // Equal conditions collapse in the set, so a repeated one makes it smaller than the list.
    const std::set<MainCondition> distinct(whens.begin(), whens.end());
    EXPECT_EQ(distinct.size(), whens.size()) << ConnStateName(key.first) << " + " << ConnEventName(key.second);
    // kAny next to another condition passes the size check, 2 against 2, yet both rows could apply
    // at once. It is therefore allowed only as the sole row of its pair.
    if (whens.size() > 1) {
      EXPECT_EQ(distinct.count(MainCondition::kAny), 0u) << ConnStateName(key.first) << " + "
                                                         << ConnEventName(key.second);
    }
  }
}

// Every row starts from a state that the engine can be in: the main rows from the
// start, the connection rows from the states a connection begins in (made, or accepted
// in any main state) and those the details judgement leaves.
TEST(Transitions, EveryRowIsReachable) {
  std::set<int32_t> main{STATE_START};
  // Repeats until a pass adds nothing, because a row can stand in the table before the row that
  // leads to its starting state. The set only grows and the table is finite, so the loop ends.
  for (bool grew = true; grew;) {
    grew = false;
    for (const MainTransition& row : MainTransitions()) {
      // insert() stands left of || so that it runs even when grew is already true; the other way
      // round it would be put off to a later pass.
      if (main.count(row.from) != 0) grew = main.insert(row.to).second || grew;
    }
  }
  for (const MainTransition& row : MainTransitions()) {
    EXPECT_EQ(main.count(row.from), 1u) << MainStateName(row.from) << " + " << MainEventName(row.event);
  }
  // The loop above looks only at states that rows start from, so the goal itself needs its own
  // check.
  EXPECT_EQ(main.count(STATE_MAIN_PEER), 1u);

  std::set<int32_t> conn{CONN_INIT};
  for (int32_t state = 0; state < kMainStateCount; ++state) conn.insert(InitialStateForAccepted(state));
  for (bool grew = true; grew;) {
    grew = false;
    for (const ConnTransition& row : ConnTransitions()) {
      // The condition in row.when is not considered: a row counts as reachable once its starting
      // state is, whatever main state it asks for.
      if (conn.count(row.from) == 0) continue;
      if (row.to >= 0) grew = conn.insert(row.to).second || grew;
      // Such a row does not name its target, so both possible outcomes are added.
      if (row.to == kDecidedByAction) {
        grew = conn.insert(CONN_ARB_PEER_PLIST_REQUESTED).second || grew;
        grew = conn.insert(CONN_ARB_PEER_INVALID).second || grew;
      }
    }
  }
  for (const ConnTransition& row : ConnTransitions()) {
    EXPECT_EQ(conn.count(row.from), 1u) << ConnStateName(row.from) << " + " << ConnEventName(row.event);
  }
}

TEST(ConnTransitions, SilentStatesAndUnhandledTraces) {
  for (ConnState silent : {CONN_ARB_PEER_INVALID, CONN_ARB_DISTRIB_FINAL_PLIST, CONN_PEER_DISCONNECT_WAIT,
                           CONN_PEER_LIST_RECVD, CONN_PRE_INC_WAIT}) {
    for (int32_t event = 0; event < kConnEventCount; ++event) {
      EXPECT_EQ(FindConnTransition(silent, event, STATE_START), nullptr) << ConnStateName(silent);
    }
  }
  // An established connection has no row for this event in the main peer state either.
  EXPECT_EQ(FindConnTransition(CONN_NORMAL, RECV_DETAILS, STATE_MAIN_PEER), nullptr);
  EXPECT_STREQ(UnhandledTraceFormat(CONN_INIT), "Peer Services: UNHANDLED EVENT! %s - %s");
  EXPECT_STREQ(UnhandledTraceFormat(CONN_PRE_SEND_DETAILS), "Peers Services: UNHANDLED EVENT! %s - %s");
  // This text has no %s, which agrees with UnhandledTraceHasNames() being false for the same
  // state.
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
