#include "fuzz/DamagedStore.h"

#include <nlohmann/json.hpp>

#include <set>

#include "vigild/StoredState.h"

namespace Testing {
namespace {

// It keeps the order of fields, by which a key is found in its row.
using Json = nlohmann::ordered_json;

// Finds the numbers, strings and flags of a document, each with the name that it stands under.
void forEachLeaf(Json& json, std::string const& name, auto const& visit) {
  if (json.is_primitive()) {
    visit(name, json);
    return;
  }
  for (auto const& item : json.items()) {
    forEachLeaf(item.value(), json.is_object() ? item.key() : name, visit);
  }
}

// Values that mean something: all that the recorded store has under a name.
std::map<std::string, std::set<Json>> gatherValues() {
  std::map<std::string, std::set<Json>> values;
  for (auto const& [table, rows] : Recording::get().store) {
    for (auto const& [key, value] : rows) {
      Json document = Json::parse(value);
      forEachLeaf(document, "", [&](std::string const& name, Json const& leaf) {
        values[name.ends_with("Disc") ? "Disc" : name].insert(leaf);
      });
    }
  }
  return values;
}

Json replacement(Input& input, std::string const& name, Json const& leaf) {
  static auto const known = gatherValues();
  static std::array const texts{"", "0.0.0.0", "::", "10.0.0.9", "fe80::1", "224.0.0.1", "other"};
  if (leaf.is_boolean()) {
    return !leaf.get<bool>();
  }
  auto const alike = known.find(name.ends_with("Disc") ? "Disc" : name);
  if (alike != known.end() && input.oneIn(2)) {
    return input.pick(alike->second);
  }
  if (leaf.is_string()) {
    return input.pick(texts);
  }
  return input.oneIn(3) ? input.number() : input.below(4);
}

class Damage {
public:
  explicit Damage(Input& input) : input_(input) {}

  Recording::Store done() && {
    while (!input_.exhausted()) {
      // Most of what an agent resumes from is in the statuses.
      auto& [table, rows] = input_.oneIn(2) ? *store_.find("bfd/status/peer.peerStatus") //
                                            : input_.pick(store_);
      if (!rows.empty()) {
        editRow(table, rows);
      }
    }
    return std::move(store_);
  }

private:
  void editRow(std::string const& table, Recording::Rows& rows) {
    auto [key, value] = std::pair<std::string, std::string>(input_.pick(rows));
    switch (input_.below(16)) {
    case 15:
      rows.erase(key);
      return;
    case 14: {
      Octets const bytes = input_.damaged({value.begin(), value.end()}, {});
      value.assign(bytes.begin(), bytes.end());
      break;
    }
    case 13: {
      // A copy under another key, which the row may have to know.
      std::string const oldKey = std::exchange(key, editedRow(input_, key));
      if (auto const place = value.find(oldKey); place != value.npos) {
        value.replace(place, oldKey.size(), key);
      }
      break;
    }
    default:
      value = editedRow(input_, value);
    }
    if (accepts(table, key, value)) {
      rows[key] = value;
    }
  }

  // The host sets aside a store with a row that is refused, so no agent would see the rest.
  bool accepts(std::string const& table, std::string const& key, std::string const& value) const {
    try {
      (*std::ranges::find(tables_, table, &Orbis::Table::name))->assign(key, value);
      return true;
    } catch (std::exception const&) {
      return false;
    }
  }

  Input& input_;
  Recording::Store store_ = Recording::get().store;
  Zem::Ptr<Orbis::EntityManager> const em_ = Zem::make<Orbis::EntityManager>();
  Orbis::Tables const tables_ = Vigild::storedTables(*em_);
};

} // namespace

std::string editedRow(Input& input, std::string const& row, size_t edits) {
  Json document = row.empty() ? Json::array() : Json::parse(row);
  std::vector<std::pair<std::string, Json*>> leaves;
  forEachLeaf(document, "",
              [&](auto const& name, Json& leaf) { leaves.emplace_back(name, &leaf); });
  if (leaves.empty()) {
    return row;
  }
  for (; edits != 0; --edits) {
    auto const& [name, leaf] = input.pick(leaves);
    *leaf = replacement(input, name, *leaf);
  }
  return document.dump();
}

Recording::Store damagedStore(Input& input) {
  return Damage(input).done();
}

} // namespace Testing
