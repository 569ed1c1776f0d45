/*
 * Polls another supervisor's store and carries its rows into the local tables. A poll first makes
 * sure that the open database is still the file at that path, stops there if SQLite reports no
 * commit since the last pass, and otherwise reads the rows above the last id. The inode, version,
 * last id and row set all describe one opened file, so they start afresh together when it is
 * reopened. Any exception drops the connection, which makes the next poll a full pass.
 */
#include <sys/stat.h>

#include "vigild/Messages.h"
#include "vigild/Store.h"
#include "vigild/StoredState.h"
#include "zem/Activity.h"

namespace Vigild {
namespace {

constexpr Zem::Seconds pollPeriod = 0.010;
constexpr Zem::Seconds retryDelay = 0.2;

} // namespace

StoreFollower::StoreFollower(std::filesystem::path const& activeStateDir, Orbis::EntityManager& em)
    : file_(activeStateDir / storeFileName), tables_(storedTables(em)) {
  catchUp();
}

void StoreFollower::catchUp() {
  try {
    openCurrentFile();
    applyChanges();
    failing_ = false;
  } catch (std::exception const& error) {
    database_.reset();
    if (!std::exchange(failing_, true)) {
      Log::VIGILD_FOLLOW_FAILED(file_.string(), error.what());
    }
  }
  pollTimer_.timeMinIs(Zem::now() + (failing_ ? retryDelay : pollPeriod));
}

// The active side may have set its file aside and begun another.
void StoreFollower::openCurrentFile() {
  struct stat status {};
  if (stat(file_.c_str(), &status) == 0 && status.st_ino == inode_ && database_) {
    return;
  }
  database_.emplace(file_, Sqlite::Database::Access::read);
  requireOurFormat(*database_);
  inode_ = status.st_ino;
  version_.clear();
  lastId_ = 0;
  rows_.clear();
}

void StoreFollower::applyChanges() {
  // Read before the transaction begins, so a commit that lands between the two is looked at again
  // in the next poll rather than missed.
  std::string const version = database_->text("PRAGMA data_version");
  if (version == version_) {
    return;
  }
  database_->execute("BEGIN");
  // Kept apart because the loop moves lastId_ on, while assignRows still needs the old bound.
  long long const after = lastId_;
  auto written = database_->prepare("SELECT id, name || key FROM state WHERE id > ?");
  std::string const id = std::to_string(after);
  for (written.bind({id}); written.step();) {
    lastId_ = written.integer(0);
    rows_.emplace(written.text(1));
  }
  // A rewritten row keeps its key, so the set still matches the count; a deleted one leaves the
  // set too large. With a and b known and a deleted, the count is 1 against 2.
  if (version_.empty() ||
      database_->text("SELECT count(*) FROM state") != std::to_string(rows_.size())) {
    removeVanishedRows();
  }
  assignRows(*database_, tables_, after);
  database_->execute("COMMIT");
  version_ = version;
}

// Last table first, so that mirror entries go before the peer status that they refer to.
void StoreFollower::removeVanishedRows() {
  rows_.clear();
  auto present = database_->prepare("SELECT key FROM state WHERE name = ?");
  for (auto table = tables_.rbegin(); table != tables_.rend(); ++table) {
    std::vector<std::string> keys;
    for (present.bind({(*table)->name()}); present.step();) {
      rows_.insert((*table)->name() + keys.emplace_back(present.text(0)));
    }
    (*table)->retainOnly(keys);
  }
}

} // namespace Vigild
