// The keyed collection of entities and machines. Lookup is by hash; a walk goes in the order of
// insertion, so a run replays exactly. A walk holds a copy of its current entry and survives the
// removal of any entry and of the map itself; entries added meanwhile are not visited.
//
// The table is our own because a session has an entry in some twenty maps, and owns several that
// hold one entry: std::unordered_map spends more memory on both.
#pragma once

#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "zem/SafeList.h"
#include "zem/Value.h"

namespace Zem {

template <class Key, class Value> class HashMap {
  struct Slot;
  using Link = std::unique_ptr<Slot>;

  struct Slot : ListNode {
    Slot(Key const& key, Value value) : key(key), value(std::move(value)) {}

    Link sameBucket;
    Key const key;
    Value value;
  };

public:
  class Iterator {
  public:
    using value_type = std::pair<Key, Value>;
    using difference_type = std::ptrdiff_t;

    explicit Iterator(SafeList const& order) : walk_(order) { ++*this; }

    value_type const& operator*() const { return *entry_; }
    value_type const* operator->() const { return &*entry_; }
    bool operator==(std::default_sentinel_t) const { return !entry_; }

    Iterator& operator++() {
      // First, because letting go of the last entry may destroy it and so remove others.
      entry_.reset();
      if (auto const* slot = static_cast<Slot const*>(walk_.step())) {
        entry_.emplace(slot->key, slot->value);
      }
      return *this;
    }
    void operator++(int) { ++*this; }

  private:
    SafeList::Walk walk_;
    std::optional<value_type> entry_;
  };

  HashMap() = default;
  HashMap(HashMap const&) = delete;
  HashMap& operator=(HashMap const&) = delete;
  ~HashMap() { clear(); }

  Iterator begin() const { return Iterator(order_); }
  std::default_sentinel_t end() const { return {}; }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  bool contains(Key const& key) const { return slotOf(key) != nullptr; }

  // Null for a missing key; valid until that key is removed.
  Value const* find(Key const& key) const {
    Slot const* const slot = slotOf(key);
    return slot != nullptr ? &slot->value : nullptr;
  }

  // The default value for a missing key.
  Value get(Key const& key) const {
    Value const* const found = find(key);
    return found != nullptr ? *found : Value{};
  }

  // False when the key already held that value.
  bool put(Key const& key, Value value) {
    Slot* const slot = slotOf(key);
    if (slot == nullptr) {
      add(key, std::move(value));
    } else if (slot->value == value) {
      return false;
    } else {
      std::swap(slot->value, value);
    }
    return true;
  }

  // The value outlives its entry, so a destructor that looks at the map finds it consistent.
  std::optional<Value> take(Key const& key) {
    Slot* const slot = slotOf(key);
    if (slot == nullptr) {
      return std::nullopt;
    }
    Link* link = &buckets_[bucketOf(key)];
    while (link->get() != slot) {
      link = &(*link)->sameBucket;
    }
    Link const taken = std::exchange(*link, std::move(slot->sameBucket));
    order_.remove(*taken);
    --size_;
    return std::move(taken->value);
  }

  void clear() {
    while (!empty()) {
      take(static_cast<Slot const*>(order_.front())->key);
    }
  }

private:
  // Hashed once more, since a number or a pointer is its own hash, and its low bits may all agree.
  std::size_t bucketOf(Key const& key) const { return Hash::of(key) & (buckets_.size() - 1); }

  Slot* slotOf(Key const& key) const {
    Slot* slot = empty() ? nullptr : buckets_[bucketOf(key)].get();
    while (slot != nullptr && !(slot->key == key)) {
      slot = slot->sameBucket.get();
    }
    return slot;
  }

  void add(Key const& key, Value value) {
    if (size_ == buckets_.size()) {
      doubleBuckets();
    }
    order_.append(chain(std::make_unique<Slot>(key, std::move(value))));
    ++size_;
  }

  void doubleBuckets() {
    std::vector<Link> old(buckets_.empty() ? 2 : 2 * buckets_.size());
    old.swap(buckets_);
    for (Link& head : old) {
      while (head) {
        chain(std::exchange(head, std::move(head->sameBucket)));
      }
    }
  }

  Slot& chain(Link slot) {
    Link& head = buckets_[bucketOf(slot->key)];
    slot->sameBucket = std::move(head);
    head = std::move(slot);
    return *head;
  }

  std::vector<Link> buckets_; // a power of two of them
  std::size_t size_ = 0;
  SafeList order_;
};

} // namespace Zem
