// State machines: counted objects that own watchers and timers. Those ask their machine before
// every handler, so one flag silences them all, and a machine may be released inside a handler.
#pragma once

#include <optional>
#include <tuple>

#include "zem/HashMap.h"
#include "zem/Ptr.h"

namespace Zem {

class Machine : public PtrInterface {
public:
  // Keeps a machine alive while the framework runs its handlers, without counting as an owner.
  class Delivery {
  public:
    explicit Delivery(Machine* machine) : machine_(machine) { ++machine_->deliveries_; }
    Delivery(Delivery const&) = delete;
    Delivery& operator=(Delivery const&) = delete;
    ~Delivery() { --machine_->deliveries_; }

  private:
    Ptr<Machine> machine_;
  };

  // Overridden only to pass the switch on to child machines.
  virtual void hasNotificationActiveIs(bool active) { notificationActive_ = active; }

  // A machine that its last owner has let go is a zombie until its running handler returns.
  bool zemMarkedForDeletion() const { return beingDestroyed() || references() == deliveries_; }

  bool reacting() const { return notificationActive_ && !zemMarkedForDeletion(); }

private:
  U16 deliveries_ = 0;
  bool notificationActive_ = true;
};

// One owned child, and the inputs that it was made from.
template <class T, class... Inputs> class Child {
public:
  Child() = default;
  Child(Child const&) = delete;
  Child& operator=(Child const&) = delete;
  ~Child() { del(); }

  Ptr<T> const& get() const { return child_; }
  T* operator->() const { return child_.get(); }
  explicit operator bool() const { return bool(child_); }

  // Keeps the child that was made from the same inputs; otherwise makes a new one.
  Ptr<T> is(Inputs const&... inputs) {
    if (!child_ || inputs_ != std::tie(inputs...)) {
      child_ = make<T>(inputs...);
      inputs_.emplace(inputs...);
    }
    return child_;
  }

  // Silences the child and returns it.
  Ptr<T> del() {
    Ptr<T> child = std::move(child_);
    inputs_.reset();
    if constexpr (std::derived_from<T, Machine>) {
      if (child) {
        child->hasNotificationActiveIs(false);
      }
    }
    return child;
  }

private:
  Ptr<T> child_;
  std::optional<std::tuple<Inputs...>> inputs_;
};

// Owned child machines by key.
template <class Key, class T> class Machines {
public:
  Machines() = default;
  Machines(Machines const&) = delete;
  Machines& operator=(Machines const&) = delete;
  ~Machines() { delAll(); }

  auto begin() const { return machines_.begin(); }
  auto end() const { return machines_.end(); }
  bool empty() const { return machines_.empty(); }
  std::size_t size() const { return machines_.size(); }
  Ptr<T> get(Key const& key) const { return machines_.get(key); }

  // The machine of the key, made from `inputs` first when there is none.
  template <class... Inputs> Ptr<T> is(Key key, Inputs&&... inputs) {
    Ptr<T> machine = get(key);
    if (!machine) {
      machine = make<T>(std::forward<Inputs>(inputs)...);
      machines_.put(key, machine);
    }
    return machine;
  }

  // Silences the machine, whoever else still holds it, and returns it.
  Ptr<T> del(Key const& key) {
    Ptr<T> machine = machines_.take(key).value_or(nullptr);
    if (machine) {
      machine->hasNotificationActiveIs(false);
    }
    return machine;
  }

  void delAll() {
    for (auto const& entry : machines_) {
      del(entry.first);
    }
  }

private:
  HashMap<Key, Ptr<T>> machines_;
};

} // namespace Zem

// Opens the class of a machine, and gives it its creator TypeIs(inputs...).
// clang-format off
#define ZEM_MACHINE(Type)                                                                          \
public:                                                                                            \
  template <class... Args> static ::Zem::Ptr<Type> Type##Is(Args&&... args) {                      \
    return ::Zem::make<Type>(std::forward<Args>(args)...);                                         \
  }                                                                                                \
  using Self = Type
// clang-format on
