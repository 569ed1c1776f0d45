/*
 * Names the collections that make up the store, checks the store's version and feeds its rows back
 * into the tables. Rows are assigned in the order of the table list, so that list also decides
 * which entities are there before others refer to them.
 */
#include "vigild/StoredState.h"

#include "orbis/EntityTables.h"
#include "state/BfdConfig.h"
#include "state/BfdMirror.h"
#include "state/BfdStatus.h"

namespace Vigild {

Orbis::Tables storedTables(Orbis::EntityManager& em) {
  Orbis::Tables tables;
  Orbis::addTables<Bfd::ConfigPeer>(tables, em, "bfd/config/peer");
  Orbis::addTables<Bfd::StatusIntf>(tables, em, "bfd/status/intf");
  Orbis::addTables<Bfd::OperInfoPeer>(tables, em, "bfd/status/peerOper");
  Orbis::addTables<Bfd::StatusPeer>(tables, em, "bfd/status/peer");
  Orbis::addTables<Bfd::KernelMirrorMsg>(tables, em, "bfd/mirror/kernel");
  return tables;
}

void requireOurFormat(Sqlite::Database& database) {
  if (database.text("PRAGMA user_version") != storeVersion) {
    // A database that never had its version set reports 0 and is refused here too.
    throw Sqlite::Error("not a state store of this version", true);
  }
}

void assignRows(Sqlite::Database& database, Orbis::Tables const& tables, long long after) {
  // The plus keeps the index on the name out of it, so that only the new rows are visited.
  auto rows = database.prepare("SELECT key, value FROM state WHERE id > ? AND +name = ?");
  std::string const id = std::to_string(after);
  for (auto const& table : tables) {
    rows.bind({id, table->name()});
    while (rows.step()) {
      try {
        table->assign(rows.text(0), rows.text(1));
      } catch (std::exception const& error) {
        // One value that cannot be assigned condemns the whole store: Store::restore then empties
        // its tables and sets the file aside.
        throw Sqlite::Error(table->name() + ": " + error.what(), true);
      }
    }
  }
}

} // namespace Vigild
