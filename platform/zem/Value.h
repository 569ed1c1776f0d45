// What makes a type a value of the framework: it compares, hashes and prints. A type either has
// `hash()` and `stringValue()` of its own, or lists its fields with ZEM_FIELDS and gets the rest.
#pragma once

#include <fmt/core.h>

#include <concepts>
#include <functional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "zem/Types.h"

// Inside a struct, after its members. Gives equality, a hash, the stored form and the printed
// form "(first:1, second:2)".
#define ZEM_FIELDS(Type, ...)                                                                      \
  bool operator==(Type const&) const = default;                                                    \
  auto zemFields() {                                                                               \
    return std::tie(__VA_ARGS__);                                                                  \
  }                                                                                                \
  auto zemFields() const {                                                                         \
    return std::tie(__VA_ARGS__);                                                                  \
  }                                                                                                \
  static constexpr std::string_view zemFieldNames = #__VA_ARGS__

namespace Zem {

template <class T>
concept HasFields = requires {
  T::zemFieldNames;
};

template <class T>
concept HasStringValue = requires(T const& value) {
  { value.stringValue() } -> std::convertible_to<std::string_view>;
};

// The items of a stringified macro argument list, without the blanks around them.
std::vector<std::string_view> splitList(std::string_view list);

// Calls visit(name, field) for every field of a struct with ZEM_FIELDS.
template <class T, class Visit> void forEachField(T& value, Visit visit) {
  static auto const names = splitList(T::zemFieldNames);
  auto name = names.begin();
  std::apply([&](auto&... field) { (visit(*name++, field), ...); }, value.zemFields());
}

struct Hash {
  template <class T> std::size_t operator()(T const& value) const noexcept {
    if constexpr (requires { value.hash(); }) {
      return value.hash();
    } else if constexpr (HasFields<T>) {
      return std::apply([](auto const&... field) { return of(field...); }, value.zemFields());
    } else {
      return std::hash<T>()(value);
    }
  }

  template <class... T> static std::size_t of(T const&... parts) noexcept {
    constexpr U64 goldenRatio = 0x9E3779B97F4A7C15;
    U64 hash = 0;
    ((hash = (hash ^ Hash()(parts)) * goldenRatio, hash ^= hash >> 32), ...);
    return hash;
  }
};

} // namespace Zem

template <Zem::HasStringValue T> struct fmt::formatter<T> {
  constexpr auto parse(fmt::format_parse_context& context) { return context.begin(); }
  auto format(T const& value, fmt::format_context& context) const {
    return fmt::format_to(context.out(), "{}", value.stringValue());
  }
};

template <Zem::HasFields T>
requires(!Zem::HasStringValue<T>) struct fmt::formatter<T> {
  constexpr auto parse(fmt::format_parse_context& context) { return context.begin(); }
  auto format(T const& value, fmt::format_context& context) const {
    std::string_view separator = "(";
    Zem::forEachField(value, [&](std::string_view name, auto const& field) {
      fmt::format_to(context.out(), "{}{}:{}", std::exchange(separator, ", "), name, field);
    });
    return fmt::format_to(context.out(), ")");
  }
};
