/*
 * Reads TOML text through callbacks and reports faults as a ConfigError of one line. The text is
 * scanned for overlong dotted keys, then parsed, and a reader runs on a view of the top-level
 * table, opening nested tables with readers of their own. Lookups mark the nodes they find, and an
 * unmarked key is refused once the reader returns. A view refers to the parsed tree without owning
 * it, so it must not outlive that call.
 */
#include "vigild/ConfigTable.h"

#include <algorithm>

namespace Vigild {
namespace {

[[noreturn]] void failAt(toml::source_region const& place, std::string_view what) {
  // The text quotes the file, and has to stay one line of a log.
  Zem::String8 text =
      fmt::format("{}:{}: {}", place.path ? *place.path : "", std::max(place.begin.line, 1U), what);
  // The parameter has to be unsigned: the bytes of a UTF-8 character beyond ASCII would be
  // negative as signed chars, and so be replaced too.
  std::ranges::replace_if(
      text, [](U8 c) { return c < ' '; }, '?');
  throw ConfigError(text);
}

// Compares in 64 bits, so that -1 or 4294967296 is refused before the cast could wrap it into
// range.
std::optional<U32> within(toml::node const& node, U32 least, U32 most) {
  auto const value = node.value_exact<std::int64_t>();
  return value && *value >= least && *value <= most ? std::optional(U32(*value)) : std::nullopt;
}

// The place behind the string, of any of the four kinds, that opens at `at`.
std::size_t endOfString(std::string_view text, std::size_t at) {
  char const quote = text[at];
  std::string const triple(3, quote);
  std::string_view const fence = text.substr(at, text.substr(at).starts_with(triple) ? 3 : 1);
  at += fence.size();
  while (at < text.size() && !text.substr(at).starts_with(fence)) {
    // Only double quotes know escapes: in "a\"b" the backslash and the quote behind it are skipped
    // together, and the last quote ends the string.
    at += quote == '"' && text[at] == '\\' ? 2 : 1;
  }
  // The contents of a long string may end in quotes of their own.
  return fence == triple ? text.find_first_not_of(quote, at) : at + 1;
}

// toml++ limits the nesting of values but not that of dotted keys, and recurses over the result
// until the stack runs out. So this has to be found before it sees the text.
void refuseDeepKeys(std::string_view text, std::string_view fileName) {
  constexpr int mostParts = 8;
  // Eight parts pass: a.b.c.d.e.f.g.h has seven dots, which bring the count to 8. An eighth dot is
  // refused.
  int parts = 1;
  for (std::size_t at = 0; at < text.size();) {
    char const c = text[at];
    if (c == '=' || c == ',' || c == '\n') {
      parts = 1;
    } else if (c == '.' && ++parts > mostParts) {
      auto const line = toml::source_index(std::ranges::count(text.substr(0, at), '\n') + 1);
      failAt({.begin = {line, 1}, .path = std::make_shared<std::string>(fileName)},
             "a key has too many dotted parts");
    }
    // Dots in strings and comments do not count. The jump over a comment stops at its newline,
    // which resets the count; if there is none, npos ends the loop.
    at = c == '"' || c == '\'' ? endOfString(text, at) : c == '#' ? text.find('\n', at) : at + 1;
  }
}

} // namespace

void ConfigTable::parse(std::string_view text, std::string_view fileName, Reader const& reader) {
  refuseDeepKeys(text, fileName);
  try {
    // The parsed tree is a temporary that lives until read() returns. A ConfigError from the
    // reader is no parse_error and passes the catch unchanged.
    read(toml::parse(text, fileName), reader);
  } catch (toml::parse_error const& error) {
    failAt(error.source(), error.description());
  }
}

void ConfigTable::read(toml::table const& table, Reader const& reader) {
  ConfigTable self(table);
  reader(self);
  self.refuseUnknownKeys();
}

void ConfigTable::refuseUnknownKeys() const {
  for (auto const& [key, node] : table_) {
    if (!taken_.contains(&node)) {
      failAt(key.source(), fmt::format("unknown key {}", quotedStart(key.str())));
    }
  }
}

void ConfigTable::table(std::string_view key, Reader const& reader) {
  if (auto const* const node = take(key, toml::node_type::table, "a table")) {
    read(*node->as_table(), reader);
  }
}

void ConfigTable::namedTables(std::string_view key, NamedReader const& reader) {
  table(key, [&](ConfigTable& outer) {
    for (auto const& entry : outer.table_) {
      Zem::String8 const name(entry.first.str());
      // Marks the entry as taken, so that the check after this reader does not refuse the name as
      // unknown.
      outer.table(name, [&](ConfigTable& inner) { reader(name, inner); });
    }
  });
}

void ConfigTable::tables(std::string_view key, Reader const& reader) {
  auto const* const node = take(key, toml::node_type::array, "an array of tables, written [[...]]");
  if (node == nullptr) {
    return;
  }
  for (toml::node const& element : *node->as_array()) {
    if (!element.is_table()) {
      failAt(element.source(), fmt::format("each {} must be a table", key));
    }
    read(*element.as_table(), reader);
  }
}

void ConfigTable::require(std::initializer_list<std::string_view> keys) const {
  // A key that is missing is most often one that is misspelt.
  refuseUnknownKeys();
  for (std::string_view const key : keys) {
    if (!has(key)) {
      fail(fmt::format("{} is missing", key));
    }
  }
}

std::optional<bool> ConfigTable::flag(std::string_view key) {
  auto const* const node = take(key, toml::node_type::boolean, "true or false");
  return node != nullptr ? node->value<bool>() : std::nullopt;
}

std::optional<Zem::String8> ConfigTable::text(std::string_view key) {
  auto const* const node = take(key, toml::node_type::string, "a string");
  return node != nullptr ? node->value<Zem::String8>() : std::nullopt;
}

std::optional<U32> ConfigTable::number(std::string_view key, U32 least, U32 most) {
  auto const* const node = take(key, toml::node_type::integer, "an integer");
  auto const value = node != nullptr ? within(*node, least, most) : std::nullopt;
  if (node != nullptr && !value) {
    fail(key, fmt::format("{} must be between {} and {}", key, least, most));
  }
  return value;
}

std::optional<Acl::Range> ConfigTable::range(std::string_view key, U16 most) {
  toml::array const* const ends = table_.get_as<toml::array>(key);
  if (ends == nullptr) {
    auto const value = number(key, 0, most);
    return value ? std::optional(Acl::Range{U16(*value), U16(*value)}) : std::nullopt;
  }
  // take() accepts one type only, and this key may also be a number, so the array is marked here.
  taken_.insert(ends);
  auto const first = ends->size() == 2 ? within(ends->front(), 0, most) : std::nullopt;
  // The first end is the lower limit of the second: [5, 3] is refused, [5, 5] is not. An array of
  // another length leaves both empty.
  auto const last = first ? within(ends->back(), *first, most) : std::nullopt;
  if (!last) {
    fail(key, fmt::format("{} must be [first, last], in that order, between 0 and {}", key, most));
  }
  return Acl::Range{U16(*first), U16(*last)};
}

void ConfigTable::fail(std::string_view key, std::string_view what) const {
  toml::node const* const node = table_.get(key);
  failAt((node != nullptr ? *node : table_).source(), what);
}

toml::node const* ConfigTable::take(std::string_view key, toml::node_type type,
                                    std::string_view what) {
  toml::node const* const node = table_.get(key);
  if (node != nullptr && node->type() != type) {
    fail(key, fmt::format("{} must be {}", key, what));
  }
  // An absent key adds a null pointer, which does no harm: refuseUnknownKeys() looks up addresses
  // of real nodes.
  taken_.insert(node);
  return node;
}

} // namespace Vigild
