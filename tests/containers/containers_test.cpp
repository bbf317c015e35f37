/*
 * Exercises a linked list that carries its own iteration position, and a wrapper that pairs such a
 * list with a lock. GetHead sets the position, HasNext looks beyond it and GetNext advances it,
 * and the ForEach walk shares it, so nested walks of one list affect each other. Two helpers read
 * a list forwards and drain it backwards, which checks the links in both directions. The pointer
 * tests count live objects to tell removing a node from deleting what it points to.
 */
#include <gtest/gtest.h>

#include <vector>

#include "containers.h"

namespace {

// Walks the list the way the system does and checks the links both ways.
std::vector<int> Contents(CLinkedList<int>& list) {
  // The walk moves the list's own position, so a test can't call this in the middle of an
  // iteration it still relies on. An empty list returns early because there is no head to start
  // from.
  std::vector<int> items;
  if (list.GetCount() == 0) return items;
  items.push_back(list.GetHead());
  while (list.HasNext()) items.push_back(list.GetNext());
  return items;
}

// Takes elements from the tail until none are left, so the list is empty afterwards; callers make
// this their last check of the contents.
std::vector<int> Reversed(CLinkedList<int>& list) {
  std::vector<int> items;
  while (list.GetCount() > 0) items.push_back(list.RemoveTail());
  return items;
}

TEST(CLinkedList, FirstAddMakesTheOnlyNodeBothEnds) {
  for (bool atHead : {false, true}) {
    CLinkedList<int> list;
    if (atHead) {
      list.AddHead(7);
    } else {
      list.AddTail(7);
    }
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetHead(), 7);
    EXPECT_FALSE(list.HasNext());
    // Removing through the end opposite to the one an AddHead used shows that the single node was
    // linked as the tail as well.
    EXPECT_EQ(list.RemoveTail(), 7);
    EXPECT_EQ(list.GetCount(), 0u);
    // Empty again: both ends cleared, so a new element is again both ends.
    list.AddHead(8);
    EXPECT_EQ(list.RemoveHead(), 8);
    EXPECT_EQ(list.GetCount(), 0u);
  }
}

TEST(CLinkedList, KeepsOrderFromBothEnds) {
  CLinkedList<int> list;
  list.AddTail(2);
  list.AddTail(3);
  list.AddHead(1);
  EXPECT_EQ(Contents(list), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(list.RemoveHead(), 1);
  EXPECT_EQ(Contents(list), (std::vector<int>{2, 3}));
  EXPECT_EQ(Reversed(list), (std::vector<int>{3, 2}));
}

TEST(CLinkedList, RemoveTakesEveryMatchAndIgnoresAbsentElements) {
  struct Case {
    std::vector<int> before;
    int removed;
    std::vector<int> after;
  } cases[] = {
      {{5, 1, 5, 2, 5}, 5, {1, 2}},  // head, middle and tail matches
      {{1, 2, 3}, 9, {1, 2, 3}},     // not present
      {{4}, 4, {}},                  // the only element
      {{4, 4}, 4, {}},
  };
  // The list is filled with AddTail so that it has the order of `before`. For {5, 1, 5, 2, 5}
  // without 5, the forward walk must give 1, 2 and the drain 2, 1.
  for (const Case& c : cases) {
    CLinkedList<int> list;
    for (int item : c.before) list.AddTail(item);
    list.Remove(c.removed);
    EXPECT_EQ(list.GetCount(), c.after.size());
    EXPECT_EQ(Contents(list), c.after);
    // The tail link must be right too.
    std::vector<int> backwards(c.after.rbegin(), c.after.rend());
    EXPECT_EQ(Reversed(list), backwards);
  }
}

// Asking twice at the end must give the same answer: a HasNext that moved or cleared the position
// would break the second call, which needs a valid position.
TEST(CLinkedList, HasNextOnTheLastNodeLeavesThePosition) {
  CLinkedList<int> list;
  list.AddTail(1);
  list.AddTail(2);
  list.GetHead();
  EXPECT_TRUE(list.HasNext());
  EXPECT_EQ(list.GetNext(), 2);
  EXPECT_FALSE(list.HasNext());
  EXPECT_FALSE(list.HasNext());
}

// After 1 and 2 the second GetHead puts the position back on 1, so the following GetNext gives 2
// again and not 3.
TEST(CLinkedList, GetHeadDuringAnIterationRestartsIt) {
  CLinkedList<int> list;
  for (int item : {1, 2, 3}) list.AddTail(item);
  EXPECT_EQ(list.GetHead(), 1);
  EXPECT_EQ(list.GetNext(), 2);
  EXPECT_EQ(list.GetHead(), 1);  // a nested loop moved the one position
  EXPECT_EQ(list.GetNext(), 2);
  EXPECT_EQ(list.GetNext(), 3);
}

TEST(CLinkedList, ReturnsReferencesIntoTheList) {
  CLinkedList<int> list;
  list.AddTail(1);
  list.GetHead() = 10;
  EXPECT_EQ(list.RemoveHead(), 10);
}

// The after-head form skips the first element, so a list of one element gives no visits, just as
// an empty list does.
TEST(CLinkedList, ForEachWalksLikeTheWrittenOutLoop) {
  struct Case {
    std::vector<int> items;
    bool afterHead;
    std::vector<int> visited;
  } cases[] = {
      {{}, false, {}},
      {{}, true, {}},
      {{1}, false, {1}},
      {{1}, true, {}},
      {{1, 2, 3}, false, {1, 2, 3}},
      {{1, 2, 3}, true, {2, 3}},
  };
  for (const Case& c : cases) {
    CLinkedList<int> list;
    for (int item : c.items) list.AddTail(item);
    std::vector<int> visited;
    auto visit = [&](int& item) { visited.push_back(item); };
    if (c.afterHead) {
      list.ForEachAfterHead(visit);
    } else {
      list.ForEach(visit);
    }
    EXPECT_EQ(visited, c.visited) << c.items.size() << " items, after head " << c.afterHead;
    EXPECT_EQ(list.GetCount(), c.items.size());
  }
}

TEST(CLinkedList, ForEachUsesTheListsOwnPosition) {
  CLinkedList<int> list;
  for (int item : {1, 2, 3}) list.AddTail(item);
  std::vector<int> visited;
  bool restarted = false;
  // The first pass visits 1, 2, 3 and turns them into 10, 20, 30. The restart during the third
  // visit makes the walk continue with the second element, so it sees 20 and 30 and leaves 200 and
  // 300. The flag limits the restart to one.
  list.ForEach([&](int& item) {
    visited.push_back(item);
    // A nested walk of the same list moves the one position: the outer walk goes on
    // from the first element's successor.
    if (item == 3 && !restarted) {
      restarted = true;
      list.GetHead();
    }
    item *= 10;
  });
  EXPECT_EQ(visited, (std::vector<int>{1, 2, 3, 20, 30}));
  EXPECT_EQ(Contents(list), (std::vector<int>{10, 200, 300}));  // the visitor gets references
}

// The list holds pointers, so the two elements of value 4 stay distinguishable and the checks show
// which one was found.
TEST(CLinkedList, FindIfStopsAtTheFirstMatchAndLeavesThePositionThere) {
  int values[] = {4, 7, 4, 9};
  CLinkedList<int*> list;
  for (int& value : values) list.AddTail(&value);
  auto four = [](int* item) { return *item == 4; };
  auto nine = [](int* item) { return *item == 9; };
  int visits = 0;
  EXPECT_EQ(list.FindIf([&](int* item) {
    ++visits;
    return four(item);
  }),
            &values[0]);
  EXPECT_EQ(visits, 1);
  EXPECT_TRUE(list.HasNext());
  EXPECT_EQ(list.GetNext(), &values[1]);
  // The head also holds 4, but this search begins at the second element, so the third is the first
  // match.
  EXPECT_EQ(list.FindIfAfterHead(four), &values[2]);
  EXPECT_EQ(list.FindIf(nine), &values[3]);
  EXPECT_FALSE(list.HasNext()) << "the match was the last element";
  EXPECT_EQ(list.FindIf([](int* item) { return *item == 5; }), nullptr);

  CLinkedList<int*> empty;
  EXPECT_EQ(empty.FindIf(four), nullptr);
  CLinkedList<int*> single;
  single.AddTail(&values[0]);
  EXPECT_EQ(single.FindIfAfterHead(four), nullptr) << "the first element is not looked at";
}

// Raises a shared counter while it lives. Deleting an object too often or not at all leaves the
// counter wrong.
struct Counted {
  explicit Counted(int* live) : live_(live) { ++*live_; }
  ~Counted() { --*live_; }
  int* live_;
};

TEST(CLinkedList, DeleteVariantsDeleteThePointees) {
  int live = 0;
  CLinkedList<Counted*> list;
  auto* shared = new Counted(&live);
  list.AddTail(new Counted(&live));
  list.AddTail(shared);
  list.AddTail(shared);  // stored twice, deleted once
  list.AddTail(new Counted(&live));
  EXPECT_EQ(live, 3);
  // Both nodes that hold the pointer go, taking the count from 4 to 2, while the live objects drop
  // by one, from 3 to 2.
  list.RemoveAndDelete(shared);
  EXPECT_EQ(live, 2);
  EXPECT_EQ(list.GetCount(), 2u);
  list.DeleteAll();
  EXPECT_EQ(live, 0);
  EXPECT_EQ(list.GetCount(), 0u);
}

// The element is a local object stored twice, which the list must not delete; the counter has to
// stay at 1 after both RemoveAll and the list's destructor.
TEST(CLinkedList, RemoveAllLeavesElementsAlone) {
  int live = 0;
  Counted kept(&live);
  {
    CLinkedList<Counted*> list;
    list.AddTail(&kept);
    list.AddTail(&kept);
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0u);
    list.AddTail(&kept);
  }  // the destructor frees nodes only
  EXPECT_EQ(live, 1);
}

#ifndef NDEBUG
// EXPECT_DEATH runs its statement in a child process, so the list here survives each call. The
// second argument is a pattern searched for in the error output, here part of the failed
// expression.
TEST(CLinkedListDeathTest, ViolatedPreconditionsNameTheirExpression) {
  CLinkedList<int> list;
  EXPECT_DEATH(list.RemoveHead(), "head");
  EXPECT_DEATH(list.RemoveTail(), "tail");
  EXPECT_DEATH(list.HasNext(), "pos");
  list.AddTail(1);
  // The position is on the only element, so there is no next one to move to.
  list.GetHead();
  EXPECT_DEATH(list.GetNext(), "pos");
}
#endif

TEST(GuardedList, PairsTheListWithItsLock) {
  GuardedList<int> shared;
  {
    platform::CriticalSectionLock hold(shared.lock);
    shared.list.AddTail(1);
    // The lock is recursive, so a helper called under it may take it again.
    platform::CriticalSectionLock again(shared.lock);
    EXPECT_EQ(shared.list.GetCount(), 1u);
  }
}

}  // namespace
