/*
 * Links and unlinks nodes that live inside other objects, and keeps every walk over a list valid
 * meanwhile. A walk registers with its list, so that remove can steer it past a departing node and
 * the list's destructor can end it.
 */
#include "zem/SafeList.h"

namespace Zem {

SafeList::~SafeList() {
  for (Walk* walk = walks_; walk != nullptr; walk = walk->nextWalk_) {
    walk->list_ = nullptr;
    walk->current_ = walk->next_ = walk->last_ = nullptr;
  }
}

void SafeList::append(ListNode& node) {
  node = {.previous = tail_, .next = nullptr};
  (tail_ != nullptr ? tail_->next : head_) = &node;
  tail_ = &node;
}

void SafeList::remove(ListNode& node) {
  // Must come before the unlinking below, because skip still reads the node's own links.
  for (Walk* walk = walks_; walk != nullptr; walk = walk->nextWalk_) {
    walk->skip(node);
  }
  (node.previous != nullptr ? node.previous->next : head_) = node.next;
  (node.next != nullptr ? node.next->previous : tail_) = node.previous;
  node = {};
}

SafeList::Walk::Walk(SafeList const& list) : next_(list.head_), last_(list.tail_) {
  join(&list);
}

SafeList::Walk::Walk(Walk const& other)
    : current_(other.current_), next_(other.next_), last_(other.last_) {
  join(other.list_);
}

SafeList::Walk& SafeList::Walk::operator=(Walk const& other) {
  if (this != &other) {
    leave();
    join(other.list_);
    current_ = other.current_;
    next_ = other.next_;
    last_ = other.last_;
  }
  return *this;
}

SafeList::Walk::~Walk() {
  leave();
}

ListNode* SafeList::Walk::step() {
  current_ = next_;
  // last_ is the tail from the start of the walk, so nodes appended later are not visited.
  next_ = current_ == nullptr || current_ == last_ ? nullptr : current_->next;
  return current_;
}

void SafeList::Walk::join(SafeList const* list) {
  list_ = list;
  if (list != nullptr) {
    nextWalk_ = list->walks_;
    list->walks_ = this;
  }
}

void SafeList::Walk::leave() {
  if (list_ == nullptr) {
    return;
  }
  Walk** link = &list_->walks_;
  while (*link != this) {
    link = &(*link)->nextWalk_;
  }
  *link = nextWalk_;
}

void SafeList::Walk::skip(ListNode const& node) {
  if (current_ == &node) {
    current_ = nullptr;
  }
  if (next_ == &node) {
    // In a list A, B, C, a walk standing on A has B as next_; removing B makes that C.
    next_ = &node == last_ ? nullptr : node.next;
  }
  if (last_ == &node) {
    last_ = node.previous;
  }
}

} // namespace Zem
