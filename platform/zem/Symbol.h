// An interned name: one word to store, copy and compare. Meant for the few names (VRFs, interfaces)
// that thousands of keys repeat; the text is kept for the life of the process. It hashes as its
// text does, not as where the text lies, so that a table of them is walked in the same order in
// every process.
#pragma once

#include <compare>
#include <functional>
#include <string_view>

#include "zem/Types.h"

namespace Zem {

class Symbol {
public:
  constexpr Symbol() = default;
  explicit Symbol(std::string_view text);

  bool empty() const { return text_ == nullptr; }
  String8 const& stringValue() const;
  std::size_t hash() const { return std::hash<std::string_view>()(stringValue()); }

  bool operator==(Symbol const&) const = default;
  std::strong_ordering operator<=>(Symbol const& other) const {
    return stringValue().compare(other.stringValue()) <=> 0;
  }

private:
  String8 const* text_ = nullptr;
};

} // namespace Zem
