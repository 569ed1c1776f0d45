// An interned name: one word to store, copy and compare. Meant for the few names (VRFs, interfaces)
// that thousands of keys repeat; the text is kept for the life of the process. It hashes as its
// text does, not as where the text lies, so that a table of them is walked in the same order in
// every process; that hash is worked out once, when the text is first interned.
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

  bool empty() const { return interned_ == nullptr; }
  String8 const& stringValue() const;
  std::size_t hash() const { return empty() ? emptyHash() : interned_->hash; }

  bool operator==(Symbol const&) const = default;
  std::strong_ordering operator<=>(Symbol const& other) const {
    return stringValue().compare(other.stringValue()) <=> 0;
  }

private:
  struct Interned {
    String8 text;
    std::size_t hash;
  };
  struct ByText;

  static std::size_t emptyHash();

  Interned const* interned_ = nullptr;
};

} // namespace Zem
