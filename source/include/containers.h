#pragma once
// CLinkedList: the one container of the peer services library. A doubly linked list
// whose iteration position lives inside the list, so there is one iteration per list at
// a time and any GetHead() restarts it.
//
// The list does no locking. Every list that more than one thread touches is declared
// next to a lock of its own (see GuardedList below); each operation, each whole
// iteration from GetHead() to the last GetNext(), and each GetCount() that decides what
// to do next happens while that lock is held.

#include <cassert>
#include <cstdint>
#include <type_traits>

#include "platform/sync.h"

// The preconditions are contracts: a violation names the expression ("head", "tail" or
// "pos") and this header, through the runtime's assertion mechanism.
#define CLINKEDLIST_ASSERT(expression) assert((expression) && "containers")

template <typename T>
class CLinkedList {
 public:
  struct Node {
    T data;
    Node* prev;
    Node* next;
  };

  CLinkedList() = default;
  ~CLinkedList() { RemoveAll(); }
  CLinkedList(const CLinkedList&) = delete;
  CLinkedList& operator=(const CLinkedList&) = delete;

  void AddTail(const T& element) { AddAtEnd(element, tail, head, &Node::prev, &Node::next); }
  void AddHead(const T& element) { AddAtEnd(element, head, tail, &Node::next, &Node::prev); }

  T RemoveHead() {
    CLINKEDLIST_ASSERT(head);
    return RemoveEnd(head, tail, &Node::next, &Node::prev);
  }

  T RemoveTail() {
    CLINKEDLIST_ASSERT(tail);
    return RemoveEnd(tail, head, &Node::prev, &Node::next);
  }

  T& GetHead() {
    CLINKEDLIST_ASSERT(head);
    pos = head;
    return pos->data;
  }

  bool HasNext() const {
    CLINKEDLIST_ASSERT(pos);
    return pos->next != nullptr;
  }

  T& GetNext() {
    CLINKEDLIST_ASSERT(pos);
    pos = pos->next;
    CLINKEDLIST_ASSERT(pos);
    return pos->data;
  }

  // Removes every node that holds `element`.
  void Remove(const T& element) { RemoveMatching(element, false); }

  // As Remove, and deletes the pointed-to object once.
  void RemoveAndDelete(const T& element) {
    static_assert(std::is_pointer_v<T>, "RemoveAndDelete needs a pointer element");
    RemoveMatching(element, true);
  }

  void RemoveAll() { FreeNodes(false); }

  void DeleteAll() {
    static_assert(std::is_pointer_v<T>, "DeleteAll needs a pointer element");
    FreeNodes(true);
  }

  // The canonical iteration in one call. It moves the list's own position exactly as the
  // written-out loop (GetHead, then HasNext/GetNext) does, so the rules of that loop hold:
  // one iteration per list at a time, under the list's lock, and a GetHead() on this list
  // inside `visit` restarts it. An empty list is not visited.
  template <typename Visitor>
  void ForEach(Visitor&& visit) {
    VisitFrom(false, visit);
  }

  // As ForEach, from the second element on: for a list whose first element is kept apart.
  template <typename Visitor>
  void ForEachAfterHead(Visitor&& visit) {
    VisitFrom(true, visit);
  }

  // The first element for which `match` holds, or null. The walk stops there and leaves
  // the position on it, so a HasNext() right after tells whether it was the last one.
  template <typename Match>
  T FindIf(Match&& match) {
    return Find(false, match);
  }

  // As FindIf, from the second element on.
  template <typename Match>
  T FindIfAfterHead(Match&& match) {
    return Find(true, match);
  }

  uint32_t GetCount() const { return count; }

 private:
  // One end of the list: `end` is the end pointer and `other` the opposite one; `inward`
  // is the link from the end node towards the rest of the list, `outward` the one beyond it.
  void AddAtEnd(const T& element, Node*& end, Node*& other, Node* Node::*inward, Node* Node::*outward) {
    current = new Node{element, nullptr, nullptr};
    current->*inward = end;
    if (end != nullptr) {
      end->*outward = current;
    } else {
      other = current;
    }
    end = current;
    ++count;
  }

  T RemoveEnd(Node*& end, Node*& other, Node* Node::*inward, Node* Node::*outward) {
    current = end;
    end = current->*inward;
    if (end != nullptr) {
      end->*outward = nullptr;
    } else {
      other = nullptr;
    }
    return Release(current);
  }

  T Release(Node* node) {
    T element = node->data;
    if (pos == node) pos = nullptr;
    delete node;
    current = nullptr;
    --count;
    return element;
  }

  void FreeNodes(bool deletePointees) {
    while (head != nullptr) {
      Node* next = head->next;
      if constexpr (std::is_pointer_v<T>) {
        if (deletePointees) delete head->data;
      }
      delete head;
      head = next;
    }
    tail = nullptr;
    current = nullptr;
    pos = nullptr;
    count = 0;
  }

  // Walks with the list's own position until `stop` holds for an element.
  template <typename Stop>
  void Walk(bool afterHead, Stop&& stop) {
    if (count == 0) return;
    T* element = &GetHead();
    if (afterHead) {
      if (!HasNext()) return;
      element = &GetNext();
    }
    while (!stop(*element)) {
      if (!HasNext()) return;
      element = &GetNext();
    }
  }

  template <typename Visitor>
  void VisitFrom(bool afterHead, Visitor& visit) {
    Walk(afterHead, [&](T& element) {
      visit(element);
      return false;
    });
  }

  template <typename Match>
  T Find(bool afterHead, Match& match) {
    static_assert(std::is_pointer_v<T>, "FindIf needs a pointer element: null says none matched");
    T found = nullptr;
    Walk(afterHead, [&](T& element) {
      if (!match(element)) return false;
      found = element;
      return true;
    });
    return found;
  }

  void RemoveMatching(const T& element, bool deletePointee) {
    bool deleted = false;
    current = head;
    while (current != nullptr) {
      Node* next = current->next;
      if (current->data == element) {
        if (current->prev != nullptr) {
          current->prev->next = next;
        } else {
          head = next;
        }
        if (next != nullptr) {
          next->prev = current->prev;
        } else {
          tail = current->prev;
        }
        if (pos == current) pos = nullptr;
        if constexpr (std::is_pointer_v<T>) {
          // The same pointer stored twice is still one object.
          if (deletePointee && !deleted) {
            delete current->data;
            deleted = true;
          }
        }
        delete current;
        --count;
      }
      current = next;
    }
  }

  Node* head = nullptr;
  Node* tail = nullptr;
  Node* current = nullptr;
  Node* pos = nullptr;
  uint32_t count = 0;
};

// A shared list and the lock dedicated to it, declared together so that the pairing
// cannot be forgotten: take `lock` (a CriticalSectionLock on it) around every use.
template <typename T>
struct GuardedList {
  platform::CriticalSection lock;
  CLinkedList<T> list;
};
