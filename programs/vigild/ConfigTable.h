// One table of the configuration file, read key by key. Whatever is wrong becomes a ConfigError
// that names its line, and so does every key that nobody asked for. Only the parser uses it.
#pragma once

#include <toml++/toml.h>

#include <functional>
#include <set>

#include "vigild/Config.h"

namespace Vigild {

// A value of the file as a refusal quotes it: a long one by its start alone.
Zem::String8 quotedStart(std::string_view value);

class ConfigTable {
public:
  using Reader = std::function<void(ConfigTable&)>;
  using NamedReader = std::function<void(Zem::String8 const& name, ConfigTable&)>;

  // Runs `reader` on the top-level table of `text`.
  static void parse(std::string_view text, std::string_view fileName, Reader const& reader);

  // [key], each [key.name], and each [[key]].
  void table(std::string_view key, Reader const& reader);
  void namedTables(std::string_view key, NamedReader const& reader);
  void tables(std::string_view key, Reader const& reader);

  bool has(std::string_view key) const { return table_.contains(key); }
  // Once every key of the table has been asked for.
  void require(std::initializer_list<std::string_view> keys) const;

  // Each gives nothing for a key that is absent.
  std::optional<bool> flag(std::string_view key);
  std::optional<Zem::String8> text(std::string_view key);
  std::optional<U32> number(std::string_view key, U32 least, U32 most);
  // A number, or [first, last].
  std::optional<Acl::Range> range(std::string_view key, U16 most);

  // A text that `parse` turns into an optional value; `what` says what it has to be.
  template <class Parse> auto parsed(std::string_view key, std::string_view what, Parse parse) {
    auto const written = text(key);
    auto value = written ? parse(*written) : std::nullopt;
    if (written && !value) {
      fail(key, fmt::format("{} must be {}, not {}", key, what, quotedStart(*written)));
    }
    return value;
  }

  // At the line of the key, or of the table when it has no such key.
  [[noreturn]] void fail(std::string_view key, std::string_view what) const;
  [[noreturn]] void fail(std::string_view what) const { fail({}, what); }

private:
  explicit ConfigTable(toml::table const& table) : table_(table) {}

  static void read(toml::table const& table, Reader const& reader);
  void refuseUnknownKeys() const;
  toml::node const* take(std::string_view key, toml::node_type type, std::string_view what);

  toml::table const& table_;
  std::set<toml::node const*> taken_;
};

} // namespace Vigild
