// As much of SQLite as the store needs, with owned handles and errors as exceptions.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace Vigild::Sqlite {

struct Error : std::runtime_error {
  Error(std::string const& text, bool damaged) : runtime_error(text), damaged(damaged) {}

  // The file's content is at fault, rather than the disk or the permissions.
  bool damaged;
};

class Statement {
public:
  // Starts over with these values for the statement's parameters. They are not copied.
  void bind(std::initializer_list<std::string_view> parameters);

  // False after the last row.
  bool step();

  std::string_view text(int column) const;
  long long integer(int column) const;

private:
  friend class Database;

  struct Finalize {
    void operator()(sqlite3_stmt* statement) const;
  };

  explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}

  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

class Database {
public:
  enum class Access { read, write };

  Database(std::filesystem::path const& file, Access access);

  void execute(char const* sql);
  Statement prepare(char const* sql);

  // The first column of the first row.
  std::string text(char const* sql);

  void releaseCache();

private:
  struct Close {
    void operator()(sqlite3* connection) const;
  };

  std::unique_ptr<sqlite3, Close> connection_;
};

} // namespace Vigild::Sqlite
