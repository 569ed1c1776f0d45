// State machines: counted objects that own watchers and timers. Those ask their machine before
// every handler, so one flag silences them all, and a machine may be released inside a handler.
// A machine's children, held in a Child or Machines, follow its flag unless they were given
// their own.
#pragma once

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

#include "zem/HashMap.h"
#include "zem/Ptr.h"

namespace Zem {

class Machine;

// Given in place of an owner to children that keep their own switch: those of an owner that is no
// machine, and those whose state must stay as it was when their owner falls silent.
inline constexpr struct OwnSwitch {
} ownSwitch;

namespace Detail {

// A holder of child machines that its owner tells when its switch is thrown. It registers for as
// long as it lives, which is never longer than the owner, whose member it is.
class Follower {
public:
  Follower(Follower const&) = delete;
  Follower& operator=(Follower const&) = delete;

protected:
  // A pointer rather than a virtual function, so that only the owner's constructor needs the
  // children's type complete, as the owner's destructor does.
  using Switched = void (*)(Follower& self, bool active);

  Follower(Machine* owner, Switched switched);
  explicit Follower(OwnSwitch) {}
  ~Follower();

  // Whether a child made now must start silenced.
  bool ownerSilent() const;

private:
  friend class Zem::Machine;

  Machine* const owner_ = nullptr;
  Switched const switched_ = nullptr;
};

} // namespace Detail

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

  // Reaches the children that follow this machine, and theirs in turn.
  void hasNotificationActiveIs(bool active) {
    notificationActive_ = active;
    for (Detail::Follower* const follower : followers_) {
      follower->switched_(*follower, active);
    }
  }
  bool notificationActive() const { return notificationActive_; }

  // A machine that its last owner has let go is a zombie until its running handler returns.
  bool zemMarkedForDeletion() const { return beingDestroyed() || references() == deliveries_; }

  bool reacting() const { return notificationActive_ && !zemMarkedForDeletion(); }

private:
  friend class Detail::Follower;

  U16 deliveries_ = 0;
  bool notificationActive_ = true;
  std::vector<Detail::Follower*> followers_;
};

inline Detail::Follower::Follower(Machine* owner, Switched switched)
    : owner_(owner), switched_(switched) {
  owner_->followers_.push_back(this);
}

inline Detail::Follower::~Follower() {
  if (owner_ != nullptr) {
    std::erase(owner_->followers_, this);
  }
}

inline bool Detail::Follower::ownerSilent() const {
  return owner_ != nullptr && !owner_->notificationActive();
}

// One owned child, and the inputs that it was made from. A child machine names its owner, whose
// switch it then follows, or else ownSwitch.
template <class T, class... Inputs> class Child final : Detail::Follower {
public:
  Child() requires(!std::derived_from<T, Machine>) : Follower(ownSwitch) {}
  explicit Child(Machine* owner) : Follower(owner, &switched) {}
  explicit Child(OwnSwitch) : Follower(ownSwitch) {}
  ~Child() { del(); }

  Ptr<T> const& get() const { return child_; }
  T* operator->() const { return child_.get(); }
  explicit operator bool() const { return bool(child_); }

  // Keeps the child that was made from the same inputs; otherwise makes a new one.
  Ptr<T> is(Inputs const&... inputs) {
    if (!child_ || inputs_ != std::tie(inputs...)) {
      child_ = make<T>(inputs...);
      inputs_.emplace(inputs...);
      if constexpr (std::derived_from<T, Machine>) {
        if (ownerSilent()) {
          child_->hasNotificationActiveIs(false);
        }
      }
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
  static void switched(Follower& self, bool active) {
    if constexpr (std::derived_from<T, Machine>) {
      if (Ptr<T> const& child = static_cast<Child&>(self).child_) {
        child->hasNotificationActiveIs(active);
      }
    }
  }

  Ptr<T> child_;
  std::optional<std::tuple<Inputs...>> inputs_;
};

// Owned child machines by key, which follow their owner's switch unless given ownSwitch.
template <class Key, class T> class Machines final : Detail::Follower {
public:
  explicit Machines(Machine* owner) : Follower(owner, &switched) {}
  explicit Machines(OwnSwitch) : Follower(ownSwitch) {}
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
      if (ownerSilent()) {
        machine->hasNotificationActiveIs(false);
      }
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
  static void switched(Follower& self, bool active) {
    for (auto const& entry : static_cast<Machines&>(self).machines_) {
      entry.second->hasNotificationActiveIs(active);
    }
  }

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
