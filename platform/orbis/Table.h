// One attribute of a mounted entity as rows of text, a row for each key. This is the unit in which
// state is stored and replicated; whoever does that needs to know nothing of the types.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Orbis {

class Table {
public:
  // No value: the row is gone.
  using RowSink = std::function<void(std::string const& key, std::optional<std::string> value)>;

  explicit Table(std::string name) : name_(std::move(name)) {}
  virtual ~Table() = default;

  std::string const& name() const { return name_; }

  // These two throw for a row that does not fit.
  virtual void assign(std::string_view key, std::string_view value) = 0;
  virtual void retainOnly(std::vector<std::string> const& keys) = 0;

  // From now on remembers which rows change, however deep inside, and calls `onChange` for each.
  virtual void track(std::function<void()> onChange) = 0;
  virtual void markAllChanged() = 0;

  // The changes stay pending until they are known to be stored.
  virtual void writeChanges(RowSink const& sink) const = 0;
  virtual void forgetChanges() = 0;

private:
  std::string name_;
};

using Tables = std::vector<std::unique_ptr<Table>>;

} // namespace Orbis
