// An intrusive list that may be changed, or destroyed, while it is being walked. Watchers, timers
// and collections all stand on it, which is why a handler may remove whatever it likes.
#pragma once

namespace Zem {

struct ListNode {
  ListNode* previous = nullptr;
  ListNode* next = nullptr;
};

class SafeList {
public:
  // Visits, in order, the nodes that were on the list when it began and still are.
  class Walk {
  public:
    explicit Walk(SafeList const& list);
    Walk(Walk const& other);
    Walk& operator=(Walk const& other);
    ~Walk();

    // Null at the end.
    ListNode* step();

    // The node of the last step; null once that has left the list.
    ListNode* current() const { return current_; }

  private:
    friend class SafeList;

    void join(SafeList const* list);
    void leave();
    void skip(ListNode const& node);

    SafeList const* list_ = nullptr;
    Walk* nextWalk_ = nullptr;
    ListNode* current_ = nullptr;
    ListNode* next_ = nullptr;
    ListNode* last_ = nullptr;
  };

  SafeList() = default;
  SafeList(SafeList const&) = delete;
  SafeList& operator=(SafeList const&) = delete;
  ~SafeList();

  bool empty() const { return head_ == nullptr; }
  ListNode* front() const { return head_; }

  void append(ListNode& node);
  void remove(ListNode& node);

private:
  ListNode* head_ = nullptr;
  ListNode* tail_ = nullptr;
  mutable Walk* walks_ = nullptr;
};

} // namespace Zem
