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

  void AddTail(const T& element) {
    current = new Node{element, tail, nullptr};
    if (tail != nullptr) {
      tail->next = current;
    } else {
      head = current;
    }
    tail = current;
    ++count;
  }

  void AddHead(const T& element) {
    current = new Node{element, nullptr, head};
    if (head != nullptr) {
      head->prev = current;
    } else {
      tail = current;
    }
    head = current;
    ++count;
  }

  T RemoveHead() {
    CLINKEDLIST_ASSERT(head);
    current = head;
    head = current->next;
    if (head != nullptr) {
      head->prev = nullptr;
    } else {
      tail = nullptr;
    }
    return Release(current);
  }

  T RemoveTail() {
    CLINKEDLIST_ASSERT(tail);
    current = tail;
    tail = current->prev;
    if (tail != nullptr) {
      tail->next = nullptr;
    } else {
      head = nullptr;
    }
    return Release(current);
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

  void RemoveAll() {
    while (head != nullptr) {
      Node* next = head->next;
      delete head;
      head = next;
    }
    tail = nullptr;
    current = nullptr;
    pos = nullptr;
    count = 0;
  }

  void DeleteAll() {
    static_assert(std::is_pointer_v<T>, "DeleteAll needs a pointer element");
    while (head != nullptr) {
      Node* next = head->next;
      delete head->data;
      delete head;
      head = next;
    }
    tail = nullptr;
    current = nullptr;
    pos = nullptr;
    count = 0;
  }

  uint32_t GetCount() const { return count; }

 private:
  T Release(Node* node) {
    T element = node->data;
    if (pos == node) pos = nullptr;
    delete node;
    current = nullptr;
    --count;
    return element;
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
