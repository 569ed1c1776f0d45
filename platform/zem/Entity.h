// Entities: counted records whose attributes tell watchers when they change. An entity is written
// as the list of its attributes, with the macros below; accessors, setters, notification and the
// stored form all follow from that list.
#pragma once

#include <type_traits>

#include "zem/Error.h"
#include "zem/HashMap.h"
#include "zem/Ptr.h"
#include "zem/SafeList.h"

namespace Zem {

// The position of an attribute in its entity's list.
using AttributeId = int;

// Names one attribute of `Owner` to a watcher. `Key` is void unless it is a collection.
template <class Owner, class Key = void> struct Attribute { AttributeId id; };

namespace Detail {

template <AttributeId id> using Index = std::integral_constant<AttributeId, id>;

// Each attribute adds an overload of zemCount that ranks above those before it, so asking with
// the top rank tells how many attributes have been declared so far. The count cannot go past the
// top rank: an entity with more attributes, its bases' included, fails to compile (ZEM_DECLARE)
// rather than losing the extra ones from its list, and so from its stored form.
inline constexpr AttributeId maxAttributes = 128;
template <int rank> struct Rank : Rank<rank - 1> {};
template <> struct Rank<0> {};
using TopRank = Rank<maxAttributes>;

template <class T> struct ReadOnly { using Type = T; };
template <class T> struct ReadOnly<Ptr<T>> { using Type = Ptr<T const>; };

struct Notifier;

} // namespace Detail

class Entity : public PtrInterface {
public:
  explicit Entity(Name name = {}) : name_(std::move(name)) {}

  Name const& name() const { return name_; }

  static Detail::Index<0> zemCount(Detail::Rank<0>);
  static void zemAttribute() = delete;

private:
  friend class Notifiee;
  friend struct Detail::Notifier;

  Name name_;
  mutable SafeList notifiees_;
};

struct Detail::Notifier {
  static void notify(Entity const& entity, AttributeId attribute, void const* key);
};

// The three kinds of attribute, as forEachAttribute shows them to generic code.

// Given to the constructor and never changed.
template <class Owner, class T> struct ConstantInfo {
  using Value = T;
  static constexpr bool isConstant = true;
  static constexpr bool isCollection = false;

  char const* name;
  AttributeId id;
  T Owner::*member;

  T const& get(Owner const& owner) const { return owner.*member; }
};

template <class Owner, class T> struct ValueInfo {
  using Value = T;
  static constexpr bool isConstant = false;
  static constexpr bool isCollection = false;

  char const* name;
  AttributeId id;
  T Owner::*member;

  T const& get(Owner const& owner) const { return owner.*member; }

  void set(Owner& owner, T const& value) const {
    if (!(owner.*member == value)) {
      owner.*member = value;
      Detail::Notifier::notify(owner, id, nullptr);
    }
  }
};

// `owning` tells a collection of child entities from one that only refers to entities.
template <class Owner, class K, class V, bool owning> struct CollectionInfo {
  using Key = K;
  using Value = V;
  static constexpr bool isConstant = false;
  static constexpr bool isCollection = true;
  static constexpr bool ownsEntries = owning;

  char const* name;
  AttributeId id;
  HashMap<K, V> Owner::*member;

  HashMap<K, V> const& get(Owner const& owner) const { return owner.*member; }

  // Keys are taken by value: the caller's may live in an entry that a watcher removes.
  void put(Owner& owner, K key, V value) const {
    if ((owner.*member).put(key, std::move(value))) {
      Detail::Notifier::notify(owner, id, &key);
    }
  }

  V erase(Owner& owner, K key) const {
    std::optional<V> removed = (owner.*member).take(key);
    if (!removed) {
      return V{};
    }
    Detail::Notifier::notify(owner, id, &key);
    return std::move(*removed);
  }

  void eraseAll(Owner& owner) const {
    for (auto const& entry : get(owner)) {
      erase(owner, entry.first);
    }
  }

  template <class Child, class... Args>
  Ptr<Child> findOrCreate(Owner& owner, K const& key, Args const&... args) const {
    Ptr<Child> child = get(owner).get(key);
    if (!child) {
      if constexpr (std::is_constructible_v<Child, K const&, Args const&...>) {
        child = make<Child>(key, args...);
      } else {
        child = make<Child>(args...);
      }
      put(owner, key, child);
    }
    return child;
  }
};

// The attributes of E, in order. The constants among them are the arguments of its constructor.
template <class E> auto attributes() {
  constexpr AttributeId count = decltype(E::zemCount(Detail::TopRank()))::value;
  return []<AttributeId... id>(std::integer_sequence<AttributeId, id...>) {
    return std::tuple(E::zemAttribute(Detail::Index<id>())...);
  }
  (std::make_integer_sequence<AttributeId, count>());
}

template <class E, class Visit> void forEachAttribute(Visit visit) {
  std::apply([&](auto const&... info) { (visit(info), ...); }, attributes<E>());
}

} // namespace Zem

// clang-format off

// Opens the attribute list of `Type`, which derives from `Base`.
#define ZEM_ENTITY(Type, Base)                                                                     \
public:                                                                                            \
  using Base::zemAttribute;                                                                        \
  using Base::zemCount;                                                                            \
  using Self = Type

// name(). The constructor initialises name_.
#define ZEM_CONSTANT(Type, name)                                                                   \
  Type const& name() const { return name##_; }                                                     \
private:                                                                                           \
  Type name##_;                                                                                    \
  ZEM_DECLARE(name, void, ::Zem::ConstantInfo<Self, Type>)

// name() and nameIs(value). Further arguments are the initial value.
#define ZEM_ATTRIBUTE(Type, name, ...)                                                             \
  Type const& name() const { return name##_; }                                                     \
  void name##Is(Type const& value) { name##Info().set(*this, value); }                             \
private:                                                                                           \
  Type name##_{__VA_ARGS__};                                                                       \
  ZEM_DECLARE(name, void, ::Zem::ValueInfo<Self, Type>)

// A collection of values. nameIs(key, value) also takes the fields of the value one by one.
#define ZEM_COLLECTION(Key, Value, name)                                                           \
  void name##Is(Key const& key, Value const& value) { name##Info().put(*this, key, value); }       \
  template <class... Fields> requires(sizeof...(Fields) > 1)                                       \
  void name##Is(Key const& key, Fields const&... fields) { name##Is(key, Value{fields...}); }      \
  ZEM_KEYED(Key, Value, name, false)

// A collection of child entities. nameIs(key, args...) returns the child, which it first makes as
// Child(key, args...), or else Child(args...), when the key has none.
#define ZEM_CHILDREN(Key, Child, name)                                                             \
  template <class... Args> ::Zem::Ptr<Child> name##Is(Key const& key, Args const&... args) {       \
    return name##Info().template findOrCreate<Child>(*this, key, args...);                         \
  }                                                                                                \
  ZEM_KEYED(Key, ::Zem::Ptr<Child>, name, true)

// A collection of entities that live elsewhere. nameIs(entity) files one under entity->keyOf().
#define ZEM_REFERENCES(Key, Target, name, keyOf)                                                   \
  void name##Is(::Zem::Ptr<Target> const& entity) {                                                \
    if (!entity) {                                                                                 \
      ::Zem::throwNullParameter(typeid(Self), #name);                                              \
    }                                                                                              \
    name##Info().put(*this, entity->keyOf(), entity);                                              \
  }                                                                                                \
  ZEM_KEYED(Key, ::Zem::Ptr<Target>, name, false)

// Every collection has name() to walk, name(key), which reads a missing key as the default value,
// nameDel(key), which returns what it removed, and nameDelAll().
#define ZEM_KEYED(Key, Value, name, owning)                                                        \
  ::Zem::HashMap<Key, Value> const& name() const { return name##_; }                               \
  Value name(Key const& key) { return name##_.get(key); }                                          \
  ::Zem::Detail::ReadOnly<Value>::Type name(Key const& key) const { return name##_.get(key); }     \
  Value name##Del(Key const& key) { return name##Info().erase(*this, key); }                       \
  void name##DelAll() { name##Info().eraseAll(*this); }                                            \
private:                                                                                           \
  ::Zem::HashMap<Key, Value> name##_;                                                              \
  ZEM_DECLARE(name, Key, ::Zem::CollectionInfo<Self, Key, Value, owning>)

// Numbers the attribute, and defines nameAttr, by which watchers name it. An attribute past the
// counter's limit of 128 is a compile error, not a silent omission; the limit is not lifted further,
// because each rank of the counter is paid for by every entity's build.
#define ZEM_DECLARE(name, Key, ...)                                                                \
  static constexpr ::Zem::AttributeId name##Id =                                                   \
      decltype(zemCount(::Zem::Detail::TopRank()))::value;                                         \
  static_assert(name##Id < ::Zem::Detail::maxAttributes,                                          \
                "more attributes than an entity can list: split the entity");                    \
  static __VA_ARGS__ name##Info() { return {#name, name##Id, &Self::name##_}; }                    \
public:                                                                                            \
  static ::Zem::Detail::Index<name##Id + 1> zemCount(::Zem::Detail::Rank<name##Id + 1>);           \
  static __VA_ARGS__ zemAttribute(::Zem::Detail::Index<name##Id>) { return name##Info(); }         \
  [[maybe_unused]] static constexpr ::Zem::Attribute<Self, Key> name##Attr{name##Id}

// clang-format on
