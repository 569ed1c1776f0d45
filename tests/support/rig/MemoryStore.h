// The host's store without its file: the same rows, written with the same delay, and followed by a
// standby in the same order.
#pragma once

#include <map>

#include "orbis/EntityManager.h"
#include "orbis/Table.h"
#include "zem/Clock.h"
#include "zem/Watcher.h"

namespace Testing {

// What outlives a process: for each table, its rows in the order of writing.
using StoredRows = std::map<std::string, Zem::HashMap<std::string, std::string>>;

class MemoryStore {
public:
  // Loads the rows into `em`, and keeps them up to date from then on.
  MemoryStore(StoredRows& rows, Orbis::EntityManager& em);

  bool hasUnsaved() const { return flushTimer_.armed(); }
  void flush();
  std::function<void()> onFlushed;

  // Makes the entities equal to another store's rows, touching only those that differ.
  void follow(StoredRows const& rows);

private:
  StoredRows& rows_;
  Orbis::Tables tables_;
  Zem::Timer flushTimer_{[this] { flush(); }};
  Zem::Listener newSessions_;
};

} // namespace Testing
