// state.db: what the agent publishes, kept for `vigild status`, for the next start and for a
// standby. A row is one key of one collection. A rewritten row gets a new, higher id, which is how
// a reader finds what has changed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <unordered_set>

#include "orbis/EntityManager.h"
#include "orbis/Table.h"
#include "vigild/Sqlite.h"
#include "zem/Clock.h"
#include "zem/Watcher.h"

namespace Vigild {

// Fills the entity manager from a state directory, and changes nothing there. Throws when it
// cannot.
void readStore(std::filesystem::path const& stateDir, Orbis::EntityManager& em);

// Restores the entities when it is made, and from then on writes their changes by itself. It never
// throws: a store that is damaged or cannot be written must not cost a session.
class Store {
public:
  Store(std::filesystem::path const& stateDir, Orbis::EntityManager& em);

  // Writes what is pending at once. For use between handlers; the destructor does not.
  void flush();

private:
  void restore();
  void setAside(std::exception const& reason);
  void open();
  void beginAnew();
  void writeChanges();
  void scheduleFlush();
  void flushNext();
  void releaseMemory();

  std::filesystem::path file_;
  Orbis::Tables tables_;
  std::optional<Sqlite::Database> database_;
  bool rewrite_ = true; // the file is not known to hold the rows that have not changed
  bool failing_ = false;
  Zem::Seconds restUntil_ = 0;
  Zem::Timer flushTimer_{[this] { flush(); }};
  Zem::Timer idleTimer_{[this] { releaseMemory(); }};
  Zem::Listener newSessions_;
};

// Keeps the entities equal to another supervisor's store, key by key, until it is destroyed. While
// that store is missing or unreadable they stay as they are.
class StoreFollower {
public:
  StoreFollower(std::filesystem::path const& activeStateDir, Orbis::EntityManager& em);

  // Takes in what is new at once, rather than at the next poll.
  void catchUp();

private:
  void openCurrentFile();
  void applyChanges();
  void removeVanishedRows();

  std::filesystem::path file_;
  Orbis::Tables tables_;
  std::optional<Sqlite::Database> database_;
  ino_t inode_ = 0;
  std::string version_;
  long long lastId_ = 0;
  std::unordered_set<std::string> rows_; // table and key of each
  bool failing_ = false;
  Zem::Timer pollTimer_{[this] { catchUp(); }};
};

} // namespace Vigild
