/*
 * Wraps SQLite connections and prepared statements in owning handles and turns failed calls into
 * Error. A Database prepares Statements, which are then bound, stepped and read column by column;
 * checked() judges the result codes along the way.
 */
#include "vigild/Sqlite.h"

#include <sqlite3.h>

namespace Vigild::Sqlite {
namespace {

// Rows and completion are successes of sqlite3_step. A busy database or a full disk throws with
// `damaged` false.
int checked(sqlite3* connection, int result) {
  if (result != SQLITE_OK && result != SQLITE_ROW && result != SQLITE_DONE) {
    // Our statements are fixed, so a plain error means that the tables are not ours.
    throw Error(sqlite3_errmsg(connection),
                result == SQLITE_CORRUPT || result == SQLITE_NOTADB || result == SQLITE_ERROR);
  }
  return result;
}

} // namespace

void Statement::Finalize::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

// Parameters count from 1. The viewed bytes must outlive the steps that follow, and a view with
// null data binds NULL.
void Statement::bind(std::initializer_list<std::string_view> parameters) {
  sqlite3_reset(statement_.get());
  int index = 0;
  for (std::string_view const parameter : parameters) {
    sqlite3_bind_text(statement_.get(), ++index, parameter.data(), int(parameter.size()),
                      SQLITE_STATIC);
  }
}

bool Statement::step() {
  return checked(sqlite3_db_handle(statement_.get()), sqlite3_step(statement_.get())) == SQLITE_ROW;
}

// The view is valid until the next step, bind or destruction of the statement. The text is fetched
// before its length, because fetching may convert the value. NULL gives an empty view.
std::string_view Statement::text(int column) const {
  auto const* const bytes = sqlite3_column_text(statement_.get(), column);
  return {reinterpret_cast<char const*>(bytes),
          std::size_t(sqlite3_column_bytes(statement_.get(), column))};
}

long long Statement::integer(int column) const {
  return sqlite3_column_int64(statement_.get(), column);
}

// The v2 form lets a Statement outlive its Database: the connection closes with its last
// statement.
void Database::Close::operator()(sqlite3* connection) const {
  sqlite3_close_v2(connection);
}

Database::Database(std::filesystem::path const& file, Access access) {
  int const flags =
      access == Access::read ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  sqlite3* connection = nullptr;
  // An absolute path keeps SQLite from giving a name such as ":memory:" its special meaning.
  int const result = sqlite3_open_v2(std::filesystem::absolute(file).c_str(), &connection,
                                     flags | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite hands out a connection even when opening fails, so it is owned before the check can
  // throw.
  connection_.reset(connection);
  checked(connection, result);
  sqlite3_busy_timeout(connection, 200);
  // With the log's files always in place, a reader never has to create one.
  int persist = 1;
  sqlite3_file_control(connection, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
}

void Database::execute(char const* sql) {
  checked(connection_.get(), sqlite3_exec(connection_.get(), sql, nullptr, nullptr, nullptr));
}

Statement Database::prepare(char const* sql) {
  sqlite3_stmt* statement = nullptr;
  checked(connection_.get(), sqlite3_prepare_v2(connection_.get(), sql, -1, &statement, nullptr));
  return Statement(statement);
}

std::string Database::text(char const* sql) {
  Statement statement = prepare(sql);
  // Copied, as the view ends with the statement.
  return statement.step() ? std::string(statement.text(0)) : std::string();
}

void Database::releaseCache() {
  sqlite3_db_release_memory(connection_.get());
}

} // namespace Vigild::Sqlite
