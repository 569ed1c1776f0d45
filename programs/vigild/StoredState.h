// Which entities are stored, and how their rows are read back.
#pragma once

#include "orbis/EntityManager.h"
#include "orbis/Table.h"
#include "vigild/Sqlite.h"

namespace Vigild {

constexpr char const* storeFileName = "state.db";
constexpr char const* storeVersion = "1";

// In the order in which they are applied: a peer's status, with its discriminator, comes before the
// mirror entries that refer to it.
Orbis::Tables storedTables(Orbis::EntityManager& em);

void requireOurFormat(Sqlite::Database& database);

// Assigns the rows with an id above `after`, table by table.
void assignRows(Sqlite::Database& database, Orbis::Tables const& tables, long long after = 0);

} // namespace Vigild
