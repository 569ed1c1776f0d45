// Makes the tables of an entity from its attribute list.
#pragma once

#include <forward_list>
#include <unordered_map>

#include "orbis/EntityManager.h"
#include "orbis/Stored.h"
#include "orbis/Table.h"
#include "zem/Watcher.h"

namespace Orbis {

// A plain attribute: one row, whose key is empty.
template <class E, class Info> class ValueTable final : public Table {
public:
  ValueTable(std::string name, Zem::Ptr<E> entity, Info info)
      : Table(std::move(name)), entity_(std::move(entity)), info_(info),
        initial_(info.get(*entity_)) {}

  void assign(std::string_view /*key*/, std::string_view value) override {
    info_.set(*entity_, Stored::read<typename Info::Value>(Stored::Json::parse(value)));
  }

  void retainOnly(std::vector<std::string> const& keys) override {
    if (keys.empty()) {
      info_.set(*entity_, initial_);
    }
  }

  void track(std::function<void()> onChange) override {
    listener_.emplace(entity_, Zem::Attribute<E>{info_.id}, [this, onChange] {
      changed_ = true;
      onChange();
    });
  }

  void markAllChanged() override { changed_ = true; }

  void writeChanges(RowSink const& sink) const override {
    if (changed_) {
      sink("", Stored::Writer::text(info_.get(*entity_)));
    }
  }

  void forgetChanges() override { changed_ = false; }

private:
  Zem::Ptr<E> entity_;
  Info info_;
  typename Info::Value initial_;
  std::optional<Zem::Listener> listener_;
  bool changed_ = false;
};

template <class E, class Info> class CollectionTable final : public Table {
  using Key = typename Info::Key;

public:
  CollectionTable(std::string name, Zem::Ptr<E> entity, Info info)
      : Table(std::move(name)), entity_(std::move(entity)), info_(info) {}

  void assign(std::string_view key, std::string_view value) override {
    Stored::assignEntry(info_, *entity_, parseKey(key), Stored::Json::parse(value));
  }

  void retainOnly(std::vector<std::string> const& keys) override {
    Zem::HashMap<Key, bool> retained;
    for (std::string const& key : keys) {
      retained.put(parseKey(key), true);
    }
    Stored::retainOnly(info_, *entity_, retained);
  }

  void track(std::function<void()> onChange) override {
    onChange_ = std::move(onChange);
    listener_.emplace(entity_, Zem::Attribute<E, Key>{info_.id},
                      [this](Key const& key) { markChanged(key); });
    for (auto const& entry : info_.get(*entity_)) {
      watchInside(entry.first);
    }
  }

  void markAllChanged() override {
    for (auto const& entry : info_.get(*entity_)) {
      changed_.put(entry.first, true);
    }
  }

  void writeChanges(RowSink const& sink) const override {
    for (auto const& entry : changed_) {
      auto const* const value = info_.get(*entity_).find(entry.first);
      sink(Stored::Writer::text(entry.first),
           value != nullptr ? std::optional(Stored::Writer::text(*value)) : std::nullopt);
    }
  }

  void forgetChanges() override {
    for (auto const& entry : changed_) {
      watchInside(entry.first);
    }
    changed_.clear();
  }

private:
  // Smaller than a Listener, and there are several for every session.
  class InsideWatcher final : public Zem::Notifiee {
  public:
    InsideWatcher(CollectionTable& table, Key const& key, Zem::Entity const* entity)
        : table_(table), key_(key) {
      bind(entity);
    }

  private:
    void notify(Zem::Notification const& /*notification*/) override { table_.markChanged(key_); }

    CollectionTable& table_;
    Key const& key_;
  };

  static Key parseKey(std::string_view key) { return Stored::read<Key>(Stored::Json::parse(key)); }

  void markChanged(Key const& key) {
    if (changed_.put(key, true)) {
      onChange_();
    }
  }

  // Children that an entry gains later need no watcher until the row has been written again.
  void watchInside(Key const& key) {
    if constexpr (Info::ownsEntries) {
      inside_.erase(key);
      Stored::forEachEntity(info_.get(*entity_).get(key), [&](auto const& entity) {
        auto& [ownKey, watchers] = *inside_.try_emplace(key).first;
        watchers.emplace_front(*this, ownKey, entity.get());
      });
    }
  }

  Zem::Ptr<E> entity_;
  Info info_;
  std::function<void()> onChange_;
  std::optional<Zem::Listener> listener_;
  std::unordered_map<Key, std::forward_list<InsideWatcher>, Zem::Hash> inside_;
  Zem::HashMap<Key, bool> changed_;
};

// Appends the tables of the entity at `path`, which it makes when there is none.
template <class E> void addTables(Tables& tables, EntityManager& em, std::string const& path) {
  Zem::Ptr<E> const entity = em.entityIs<E>(path);
  ZEM_ASSERT(entity);
  Stored::forEachStored<E>([&]<class Info>(Info const& info) {
    using Kind =
        std::conditional_t<Info::isCollection, CollectionTable<E, Info>, ValueTable<E, Info>>;
    tables.push_back(std::make_unique<Kind>(path + "." + info.name, entity, info));
  });
}

} // namespace Orbis
