#include "support/rig/MemoryStore.h"

#include "state/BfdStatus.h"
#include "vigild/StoredState.h"
#include "zem/Activity.h"

namespace Testing {

constexpr Zem::Seconds flushDelay = 0.020;

// As the host's, it stores a new session at once, before any packet is answered under its
// discriminator.
MemoryStore::MemoryStore(StoredRows& rows, Orbis::EntityManager& em)
    : rows_(rows), tables_(Vigild::storedTables(em)),
      newSessions_(em.entityIs<Bfd::StatusPeer>("bfd/status/peer"), Bfd::StatusPeer::peerStatusAttr,
                   [this] { flushTimer_.timeMinIs(Zem::now()); }) {
  for (auto const& table : tables_) {
    for (auto const& [key, value] : rows_[table->name()]) {
      table->assign(key, value);
    }
  }
  for (auto const& table : tables_) {
    table->track([this] {
      flushTimer_.timeMinIs(std::min(flushTimer_.timeMin(), Zem::now() + flushDelay));
    });
  }
}

void MemoryStore::flush() {
  flushTimer_.timeMinIs(Zem::endOfTime);
  for (auto const& table : tables_) {
    auto& rows = rows_[table->name()];
    table->writeChanges([&](std::string const& key, std::optional<std::string> value) {
      rows.take(key);
      if (value) {
        rows.put(key, *value);
      }
    });
    table->forgetChanges();
  }
  if (onFlushed) {
    onFlushed();
  }
}

void MemoryStore::follow(StoredRows const& rows) {
  flush();
  for (auto last = tables_.rbegin(); last != tables_.rend(); ++last) {
    auto const& table = *last;
    auto const& theirs = rows.at(table->name());
    std::vector<std::string> kept;
    for (auto const& row : rows_[table->name()]) {
      if (theirs.contains(row.first)) {
        kept.push_back(row.first);
      }
    }
    if (kept.size() != rows_[table->name()].size()) {
      table->retainOnly(kept);
    }
  }
  for (auto const& table : tables_) {
    for (auto const& [key, value] : rows.at(table->name())) {
      if (rows_[table->name()].get(key) != value) {
        table->assign(key, value);
      }
    }
  }
}

} // namespace Testing
