// Enumerations that know their names. ZEM_ENUM(Colour, U8, red, green, blue = 7) defines the
// enum class together with stringValue, printing, and ColourInstance, which takes a number or a
// name from outside and throws the range error for one that is not listed.
#pragma once

#include <fmt/core.h>

#include <iosfwd>
#include <string_view>
#include <vector>

#include "zem/Types.h"

namespace Zem {

class EnumNames {
public:
  // `enumerators` is the text between the braces of the enumeration.
  EnumNames(std::string_view typeName, std::string_view enumerators);

  // A number that is not listed reads "TypeName(number)".
  String8 name(unsigned number) const;
  unsigned checked(unsigned number) const;
  unsigned checked(std::string_view name) const;
  std::ostream& print(std::ostream& stream, unsigned number) const;

private:
  struct Enumerator {
    std::string_view name;
    unsigned number;
  };

  Enumerator const* find(unsigned number) const;

  std::string_view typeName_;
  std::vector<Enumerator> enumerators_;
};

template <class T>
concept NamedEnum = requires(T value) {
  zemEnumNames(value);
};

} // namespace Zem

// As ZEM_ENUM, for an enumeration that a class adopts and that goes by `typeName` in texts.
#define ZEM_ENUM_NAMED(Type, typeName, Underlying, ...)                                            \
  enum class Type : Underlying { __VA_ARGS__ };                                                    \
  [[maybe_unused]] inline ::Zem::EnumNames const& zemEnumNames(Type) {                             \
    static ::Zem::EnumNames const names(typeName, #__VA_ARGS__);                                   \
    return names;                                                                                  \
  }                                                                                                \
  [[maybe_unused]] inline ::Zem::String8 stringValue(Type value) {                                 \
    return zemEnumNames(value).name(static_cast<unsigned>(value));                                 \
  }                                                                                                \
  [[maybe_unused]] inline std::ostream& operator<<(std::ostream& stream, Type value) {             \
    return zemEnumNames(value).print(stream, static_cast<unsigned>(value));                        \
  }                                                                                                \
  [[maybe_unused]] inline Type Type##Instance(unsigned number) {                                   \
    return static_cast<Type>(zemEnumNames(Type{}).checked(number));                                \
  }                                                                                                \
  [[maybe_unused]] inline Type Type##Instance(std::string_view name) {                             \
    return static_cast<Type>(zemEnumNames(Type{}).checked(name));                                  \
  }                                                                                                \
  static_assert(sizeof(Type) <= sizeof(unsigned))

#define ZEM_ENUM(Type, Underlying, ...) ZEM_ENUM_NAMED(Type, #Type, Underlying, __VA_ARGS__)

template <Zem::NamedEnum T> struct fmt::formatter<T> {
  constexpr auto parse(fmt::format_parse_context& context) { return context.begin(); }
  auto format(T value, fmt::format_context& context) const {
    return fmt::format_to(context.out(), "{}", stringValue(value));
  }
};
