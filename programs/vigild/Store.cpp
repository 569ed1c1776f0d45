#include "vigild/Store.h"

#include <malloc.h>

#include <fstream>

#include "state/BfdStatus.h"
#include "vigild/Messages.h"
#include "vigild/StoredState.h"
#include "zem/Activity.h"

namespace Vigild {
namespace {

using Access = Sqlite::Database::Access;

constexpr Zem::Seconds flushDelay = 0.010;
constexpr Zem::Seconds retryDelay = 1;

// When thousands of sessions change at once, a transaction rewrites most pages of the index however
// few rows it holds, and the sessions would wait for the store. So a flush is followed by a rest of
// several times its length, in which changes gather.
constexpr int restPerFlush = 4;
constexpr Zem::Seconds longestRest = 0.25;

// The cache holds the index while changes keep coming, and is given back when they have stopped.
constexpr Zem::Seconds idleDelay = 0.3;

// SQLite takes an empty file for a new database, and overlooks damage that its log happens to hide.
void requireWholePages(std::filesystem::path const& file) {
  constexpr std::string_view magic = "SQLite format 3";
  constexpr std::uintmax_t pageSize = 4096;
  std::string start(magic.size(), '\0');
  std::ifstream(file, std::ios::binary).read(start.data(), std::ssize(start));
  std::error_code error;
  if (start != magic || std::filesystem::file_size(file, error) % pageSize != 0) {
    throw Sqlite::Error("truncated, or not a database", true);
  }
}

} // namespace

void readStore(std::filesystem::path const& stateDir, Orbis::EntityManager& em) {
  Sqlite::Database database(stateDir / storeFileName, Access::read);
  database.execute("BEGIN");
  requireOurFormat(database);
  assignRows(database, storedTables(em));
}

Store::Store(std::filesystem::path const& stateDir, Orbis::EntityManager& em)
    : file_(stateDir / storeFileName), tables_(storedTables(em)),
      newSessions_(em.entityIs<Bfd::StatusPeer>("bfd/status/peer"), Bfd::StatusPeer::peerStatusAttr,
                   [this] { flushNext(); }) {
  if (std::error_code error; std::filesystem::exists(file_, error)) {
    restore();
  }
  for (auto const& table : tables_) {
    table->track([this] { scheduleFlush(); });
  }
  flush();
}

void Store::restore() {
  try {
    requireWholePages(file_);
    database_.emplace(file_, Access::write);
    requireOurFormat(*database_);
    if (auto const verdict = database_->text("PRAGMA integrity_check(1)"); verdict != "ok") {
      throw Sqlite::Error("its structure is broken", true);
    }
    assignRows(*database_, tables_);
    rewrite_ = false;
  } catch (Sqlite::Error const& error) {
    for (auto const& table : tables_) {
      table->retainOnly({});
    }
    setAside(error);
  }
  database_.reset();
}

void Store::setAside(std::exception const& reason) {
  database_.reset();
  std::string const aside = file_.string() + ".damaged";
  std::error_code ignored;
  for (char const* const suffix : {"", "-wal", "-shm"}) {
    std::filesystem::rename(file_.string() + suffix, aside + suffix, ignored);
  }
  rewrite_ = true;
  Log::VIGILD_STORE_DAMAGED(file_.string(), reason.what(), aside);
}

void Store::open() {
  database_.emplace(file_, Access::write);
  database_->execute("PRAGMA page_size = 4096; PRAGMA journal_mode = WAL;"
                     "PRAGMA synchronous = NORMAL; PRAGMA journal_size_limit = 4194304;"
                     "PRAGMA cache_size = -16384");
  // Whoever made room after a failed write may have removed the file.
  rewrite_ = rewrite_ || database_->text("PRAGMA user_version") != storeVersion;
}

// In the transaction that fills it, so that no reader takes a half-made store for an empty one.
void Store::beginAnew() {
  database_->execute("CREATE TABLE IF NOT EXISTS state ("
                     "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
                     "  name TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL,"
                     "  UNIQUE (name, key));"
                     "DELETE FROM state");
  database_->execute(fmt::format("PRAGMA user_version = {}", storeVersion).c_str());
  for (auto const& table : tables_) {
    table->markAllChanged();
  }
}

void Store::scheduleFlush() {
  if (!flushTimer_.armed()) {
    flushTimer_.timeMinIs(std::max(Zem::now() + flushDelay, restUntil_));
    idleTimer_.timeMinIs(Zem::endOfTime);
  }
}

// A new session's discriminator has to be stored before any packet is answered under it: the
// neighbour may be Up a moment later, and a start without it would take that neighbour down.
void Store::flushNext() {
  if (!failing_) {
    flushTimer_.timeMinIs(Zem::now());
  }
}

void Store::flush() {
  flushTimer_.timeMinIs(Zem::endOfTime);
  try {
    Zem::Seconds const start = Zem::now();
    writeChanges();
    Zem::Seconds const end = Zem::now();
    restUntil_ = end + std::min(restPerFlush * (end - start), longestRest);
    idleTimer_.timeMinIs(end + idleDelay);
    if (std::exchange(failing_, false)) {
      Log::VIGILD_STORE_RECOVERED(file_.string());
    }
  } catch (Sqlite::Error const& error) {
    database_.reset();
    if (error.damaged) {
      setAside(error);
    } else if (!std::exchange(failing_, true)) {
      Log::VIGILD_STORE_FAILED(file_.string(), error.what());
    }
    flushTimer_.timeMinIs(Zem::now() + retryDelay);
  }
}

// What the sessions freed during the burst goes back to the system as well.
void Store::releaseMemory() {
  if (database_) {
    database_->releaseCache();
  }
  malloc_trim(0);
}

void Store::writeChanges() {
  if (!database_) {
    open();
  }
  database_->execute("BEGIN");
  if (rewrite_) {
    beginAnew();
  }
  auto put = database_->prepare("REPLACE INTO state (name, key, value) VALUES (?, ?, ?)");
  auto erase = database_->prepare("DELETE FROM state WHERE name = ? AND key = ?");
  for (auto const& table : tables_) {
    table->writeChanges([&](std::string const& key, std::optional<std::string> const& value) {
      if (value) {
        put.bind({table->name(), key, *value});
        put.step();
      } else {
        erase.bind({table->name(), key});
        erase.step();
      }
    });
  }
  database_->execute("COMMIT");
  rewrite_ = false;
  for (auto const& table : tables_) {
    table->forgetChanges();
  }
}

} // namespace Vigild
