// The stored form of values and entities: JSON, derived from the lists of fields and attributes.
// An entity is stored with the children that it owns, and without what it only refers to. Reading
// checks everything, since the bytes may be damaged, and throws for what does not fit; only an
// attribute that an entity's row lacks is taken for one added since it was written.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

#include "zem/Entity.h"
#include "zem/Enum.h"

namespace Orbis::Stored {

using Json = nlohmann::json;

template <class T> inline constexpr bool isEntityPtr = false;
template <class T> inline constexpr bool isEntityPtr<Zem::Ptr<T>> = true;

template <class Info> constexpr bool isStored() {
  if constexpr (Info::isCollection) {
    return Info::ownsEntries || !isEntityPtr<typename Info::Value>;
  }
  return true;
}

template <class E, class Visit> void forEachStored(Visit visit) {
  Zem::forEachAttribute<E>([&]<class Info>(Info const& info) {
    if constexpr (isStored<Info>()) {
      visit(info);
    }
  });
}

// Writes text directly: a mass failure stores tens of thousands of entities at once, and building
// a document for each would cost several times as much.
class Writer {
public:
  template <class T> static std::string text(T const& value) {
    Writer writer;
    writer.write(value);
    return std::move(writer.text_);
  }

private:
  template <class T> void write(T const& value) {
    if constexpr (std::is_same_v<T, bool>) {
      text_ += value ? "true" : "false";
    } else if constexpr (std::is_arithmetic_v<T>) {
      std::array<char, 32> digits;
      text_.append(digits.data(), std::to_chars(digits.begin(), digits.end(), value).ptr);
    } else if constexpr (std::is_enum_v<T>) {
      write(static_cast<unsigned>(value));
    } else if constexpr (Zem::HasFields<T>) {
      text_ += '{';
      Zem::forEachField(value, [&](auto name, auto const& field) { member(name, field); });
      close('}');
    } else {
      write(Zem::String8(value.stringValue()));
    }
  }

  void write(Zem::String8 const& value) {
    auto const plain = [](char c) { return c >= ' ' && c <= '~' && c != '"' && c != '\\'; };
    if (std::ranges::all_of(value, plain)) {
      text_.append("\"").append(value).append("\"");
    } else {
      text_ += Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
  }

  template <class E> void write(Zem::Ptr<E> const& entity) {
    if (!entity) {
      text_ += "null";
      return;
    }
    text_ += '{';
    forEachStored<E>([&](auto const& info) { member(info.name, info.get(*entity)); });
    close('}');
  }

  template <class K, class V> void write(Zem::HashMap<K, V> const& collection) {
    text_ += '[';
    for (auto const& [key, value] : collection) {
      text_ += '[';
      write(key);
      text_ += ',';
      write(value);
      text_ += "],";
    }
    close(']');
  }

  template <class T> void member(std::string_view name, T const& value) {
    text_.append("\"").append(name).append("\":");
    write(value);
    text_ += ',';
  }

  void close(char bracket) {
    if (text_.back() == ',') {
      text_.pop_back();
    }
    text_ += bracket;
  }

  std::string text_;
};

inline void require(bool condition, char const* complaint) {
  if (!condition) {
    Zem::throwRangeError(complaint);
  }
}

template <class T> T read(Json const& json) {
  if constexpr (std::is_same_v<T, bool> || std::is_floating_point_v<T> ||
                std::is_same_v<T, Zem::String8>) {
    return json.get<T>();
  } else if constexpr (std::is_integral_v<T>) {
    require(json.is_number_integer() && json == json.get<T>(), "a number out of range");
    return json.get<T>();
  } else if constexpr (Zem::NamedEnum<T>) {
    return static_cast<T>(zemEnumNames(T{}).checked(read<unsigned>(json)));
  } else if constexpr (Zem::HasFields<T>) {
    T value{};
    Zem::forEachField(value, [&]<class Field>(std::string_view name, Field& field) {
      field = read<Field>(json.at(name));
    });
    return value;
  } else {
    auto const value = T::parse(json.get_ref<Zem::String8 const&>());
    require(value.has_value(), "an unreadable value");
    return *value;
  }
}

// The constructor arguments of an entity, each as `get` gives it.
template <class E, class Get> auto constants(Get get) {
  auto const pick = [&]<class Info>(Info const& info) {
    if constexpr (Info::isConstant) {
      return std::tuple<typename Info::Value>(get(info));
    } else {
      return std::tuple();
    }
  };
  return std::apply([&](auto const&... info) { return std::tuple_cat(pick(info)...); },
                    Zem::attributes<E>());
}

template <class E> void assign(E& entity, Json const& json);

// What should stand where `current` does. An entity is updated in place, so that its watchers hear
// of each change; a new one is complete before anybody sees it.
template <class T> T merge(T const& /*current*/, Json const& json) {
  return read<T>(json);
}

template <class E> Zem::Ptr<E> merge(Zem::Ptr<E> const& current, Json const& json) {
  if (json.is_null()) {
    return nullptr;
  }
  auto const stored = constants<E>(
      [&]<class Info>(Info const& info) { return read<typename Info::Value>(json.at(info.name)); });
  Zem::Ptr<E> entity = current;
  if (!entity || stored != constants<E>([&](auto const& info) { return info.get(*entity); })) {
    entity = std::apply([](auto const&... args) { return Zem::make<E>(args...); }, stored);
  }
  assign(*entity, json);
  return entity;
}

// A child that knows its key has it as its first attribute.
template <class Key, class E> bool belongsUnder(Key const& key, E const& child) {
  auto const first = E::zemAttribute(Zem::Detail::Index<0>());
  if constexpr (std::is_same_v<decltype(first), Zem::ConstantInfo<E, Key> const>) {
    return first.get(child) == key;
  }
  return true;
}

template <class Info, class E>
void assignEntry(Info const& info, E& entity, typename Info::Key const& key, Json const& json) {
  auto const current = info.get(entity).get(key);
  auto const value = merge(current, json);
  if constexpr (Info::ownsEntries) {
    require(bool(value), "an empty entry");
    require(belongsUnder(key, *value), "an entry under another's key");
    if (value != current) {
      info.erase(entity, key);
    }
  }
  info.put(entity, key, value);
}

template <class Info, class E>
void retainOnly(Info const& info, E& entity, Zem::HashMap<typename Info::Key, bool> const& keys) {
  for (auto const& entry : info.get(entity)) {
    if (!keys.contains(entry.first)) {
      info.erase(entity, entry.first);
    }
  }
}

template <class E> void assign(E& entity, Json const& json) {
  forEachStored<E>([&]<class Info>(Info const& info) {
    if constexpr (Info::isCollection) {
      Zem::HashMap<typename Info::Key, bool> keys;
      for (Json const& entry : json.at(info.name)) {
        auto const key = read<typename Info::Key>(entry.at(0));
        keys.put(key, true);
        assignEntry(info, entity, key, entry.at(1));
      }
      retainOnly(info, entity, keys);
    } else if constexpr (!Info::isConstant) {
      // What an older version wrote says nothing of an attribute that it did not have, which keeps
      // the value that it has: a new entity's initial one.
      if (auto const found = json.find(info.name); found != json.end()) {
        info.set(entity, merge(info.get(entity), *found));
      }
    }
  });
}

// Calls visit(entity) for every entity that is stored as part of `value`.
template <class T, class Visit> void forEachEntity(T const& /*value*/, Visit const& /*visit*/) {}

template <class E, class Visit> void forEachEntity(Zem::Ptr<E> const& entity, Visit const& visit) {
  if (!entity) {
    return;
  }
  visit(entity);
  forEachStored<E>([&]<class Info>(Info const& info) {
    if constexpr (!Info::isCollection) {
      forEachEntity(info.get(*entity), visit);
    } else if constexpr (Info::ownsEntries) {
      for (auto const& entry : info.get(*entity)) {
        forEachEntity(entry.second, visit);
      }
    }
  });
}

} // namespace Orbis::Stored
