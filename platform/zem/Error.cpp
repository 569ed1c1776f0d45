#include "zem/Error.h"

#include <cxxabi.h>
#include <fmt/core.h>

#include <cstdlib>
#include <memory>

namespace Zem {

void throwRangeError(std::string const& text) {
  throw RangeError(text);
}

void throwNullParameter(std::type_info const& owner, std::string_view attribute) {
  throwRangeError(fmt::format("null _{0} parameter to mutator for {1}::{0} not allowed", attribute,
                              typeName(owner)));
}

void assertionFailed(std::string_view text, char const* file, int line) {
  fmt::print(stderr, "{}:{}: assertion failed: {}\n", file, line, text);
  std::abort();
}

std::string typeName(std::type_info const& type) {
  std::unique_ptr<char, decltype(&std::free)> const name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, nullptr), &std::free);
  return name ? name.get() : type.name();
}

} // namespace Zem
