// The keyed collection of entities and machines. Lookup is by hash; a walk goes in the order of
// insertion, so a run replays exactly. A walk holds a copy of its current entry and survives the
// removal of any entry and of the map itself; entries added meanwhile are not visited.
#pragma once

#include <iterator>
#include <optional>
#include <unordered_map>
#include <utility>

#include "zem/SafeList.h"
#include "zem/Value.h"

namespace Zem {

template <class Key, class Value> class HashMap {
  struct Slot : ListNode {
    Key const* key = nullptr;
    Value value{};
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
        entry_.emplace(*slot->key, slot->value);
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
  bool empty() const { return slots_.empty(); }
  std::size_t size() const { return slots_.size(); }
  bool contains(Key const& key) const { return slots_.contains(key); }

  // Null for a missing key; valid until that key is removed.
  Value const* find(Key const& key) const {
    auto const found = slots_.find(key);
    return found == slots_.end() ? nullptr : &found->second.value;
  }

  // The default value for a missing key.
  Value get(Key const& key) const {
    Value const* const found = find(key);
    return found != nullptr ? *found : Value{};
  }

  // False when the key already held that value.
  bool put(Key const& key, Value value) {
    auto const [position, added] = slots_.try_emplace(key);
    Slot& slot = position->second;
    if (added) {
      slot.key = &position->first;
      order_.append(slot);
    } else if (slot.value == value) {
      return false;
    }
    std::swap(slot.value, value);
    return true;
  }

  // The value outlives its entry, so a destructor that looks at the map finds it consistent.
  std::optional<Value> take(Key const& key) {
    auto const found = slots_.find(key);
    if (found == slots_.end()) {
      return std::nullopt;
    }
    std::optional<Value> value = std::move(found->second.value);
    order_.remove(found->second);
    slots_.erase(found);
    return value;
  }

  void clear() {
    while (!empty()) {
      take(*static_cast<Slot const*>(order_.front())->key);
    }
  }

private:
  std::unordered_map<Key, Slot, Hash> slots_;
  SafeList order_;
};

} // namespace Zem
