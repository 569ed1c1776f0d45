// Watchers: how a machine follows an entity. A watcher is a member of its machine, holds the
// entity that it watches, and lists in `react` which handlers each attribute runs. Binding runs no
// handler, and dropping the watcher is all that it takes to detach.
#pragma once

#include <functional>
#include <unordered_map>

#include "zem/Entity.h"
#include "zem/Machine.h"

namespace Zem {

struct Notification {
  AttributeId attribute;
  void const* key; // of the entry that was added, replaced or removed; null for a plain attribute
  SafeList::Walk const& pass;
};

class Notifiee : ListNode {
public:
  Notifiee(Notifiee const&) = delete;
  Notifiee& operator=(Notifiee const&) = delete;
  virtual ~Notifiee() { bind(nullptr); }

protected:
  Notifiee() = default;

  Entity const* entity() const { return entity_.get(); }
  bool bind(Ptr<Entity const> entity);

private:
  friend struct Detail::Notifier;

  virtual void notify(Notification const& notification) = 0;

  Ptr<Entity const> entity_;
};

template <class Owner, class E> class Watcher : public Notifiee {
public:
  class Change {
  public:
    Change(Owner& owner, Notification const& notification)
        : owner_(owner), notification_(notification) {}

    // If `attribute` is what changed, runs the handlers in order, and stops when one of them has
    // removed the watcher or its machine. A handler is a method of the machine or a lambda; for a
    // collection it may take the key.
    template <class Base, class Key, class... Handlers>
    void on(Attribute<Base, Key> attribute, Handlers... handlers) const {
      static_assert(std::derived_from<E, Base>, "not an attribute of the watched entity");
      if (attribute.id == notification_.attribute) {
        (run(handlers, static_cast<Key const*>(notification_.key)), ...);
      }
    }

    // These two pick the fitting one among overloaded methods.
    template <class Base> void on(Attribute<Base> attribute, void (Owner::*handler)()) const {
      on<Base, void, decltype(handler)>(attribute, handler);
    }
    template <class Base, class Key>
    void on(Attribute<Base, Key> attribute,
            void (Owner::*handler)(std::type_identity_t<Key> const&)) const {
      on<Base, Key, decltype(handler)>(attribute, handler);
    }

  private:
    template <class Handler, class Key> void run(Handler handler, Key const* key) const {
      if (notification_.pass.current() == nullptr || !owner_.reacting()) {
        return;
      }
      if constexpr (std::is_member_function_pointer_v<Handler>) {
        if constexpr (std::is_invocable_v<Handler, Owner&>) {
          (owner_.*handler)();
        } else {
          (owner_.*handler)(*key);
        }
      } else if constexpr (std::is_invocable_v<Handler>) {
        handler();
      } else {
        handler(*key);
      }
    }

    Owner& owner_;
    Notification const& notification_;
  };

  explicit Watcher(Owner* owner, Ptr<E> const& entity = nullptr) : owner_(owner) { bind(entity); }

  E* get() const { return static_cast<E*>(const_cast<Entity*>(entity())); }
  E* operator->() const { return get(); }
  explicit operator bool() const { return entity() != nullptr; }
  Ptr<E> notifier() const { return get(); }

  // Null detaches. False when the watcher was already bound so.
  bool notifierIs(Ptr<E> const& entity) { return bind(entity); }

protected:
  Owner& owner() const { return *owner_; }

private:
  virtual void react(Change const& change) = 0;

  void notify(Notification const& notification) final {
    Machine::Delivery const delivery(owner_);
    react(Change(*owner_, notification));
  }

  Owner* owner_;
};

// One watcher of type W for each key.
template <class Key, class W> class Watchers {
public:
  W* find(Key const& key) {
    auto const found = watchers_.find(key);
    return found == watchers_.end() ? nullptr : &found->second;
  }

  // Watches `entity` under the key, or nothing if it is null. True when it is newly watched.
  template <class Owner, class E> bool is(Key const& key, Owner* owner, Ptr<E> const& entity) {
    if (!entity) {
      del(key);
      return false;
    }
    return watchers_.try_emplace(key, owner).first->second.notifierIs(entity);
  }

  void del(Key const& key) { watchers_.erase(key); }
  void delAll() { watchers_.clear(); }

private:
  std::unordered_map<Key, W, Hash> watchers_;
};

// A watcher for code that is no machine: it runs one function, for one attribute or for all.
class Listener final : public Notifiee {
public:
  using Handler = std::function<void(Notification const&)>;

  Listener(Ptr<Entity const> const& entity, Handler handler) : handler_(std::move(handler)) {
    bind(entity);
  }

  template <class E, class Base, class Key, class F>
  Listener(Ptr<E> const& entity, Attribute<Base, Key> attribute, F handler)
      : Listener(Ptr<Base const>(entity), [=](Notification const& notification) {
          if (notification.attribute != attribute.id) {
            return;
          }
          if constexpr (std::is_invocable_v<F>) {
            handler();
          } else {
            handler(*static_cast<Key const*>(notification.key));
          }
        }) {}

private:
  // Runs a copy, because the handler may drop its own listener.
  void notify(Notification const& notification) override { Handler{handler_}(notification); }

  Handler handler_;
};

} // namespace Zem

// Inside a machine: declares the nested watcher class `Type`, whose `react` the machine defines.
#define ZEM_WATCHER(Type, Watched)                                                                 \
  struct Type final : ::Zem::Watcher<Self, Watched> {                                              \
    using Watcher::Watcher;                                                                        \
    void react(Change const& change) override;                                                     \
  }
