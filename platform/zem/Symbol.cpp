/*
 * Interns names in one static set from which nothing is erased, so equal texts share an entry and
 * equality needs only the pointers. Empty text gets no entry and leaves the pointer null.
 */
#include "zem/Symbol.h"

#include <set>

namespace Zem {

struct Symbol::ByText {
  using is_transparent = void;

  static std::string_view textOf(Interned const& interned) { return interned.text; }
  static std::string_view textOf(std::string_view text) { return text; }

  bool operator()(auto const& left, auto const& right) const {
    return textOf(left) < textOf(right);
  }
};

Symbol::Symbol(std::string_view text) {
  static std::set<Interned, ByText> interned;
  if (!text.empty()) {
    auto known = interned.find(text);
    if (known == interned.end()) {
      known = interned.insert({String8(text), std::hash<std::string_view>()(text)}).first;
    }
    // A set does not move its elements, so the address holds as more names arrive.
    interned_ = &*known;
  }
}

String8 const& Symbol::stringValue() const {
  static String8 const none;
  return empty() ? none : interned_->text;
}

std::size_t Symbol::emptyHash() {
  static std::size_t const hash = std::hash<std::string_view>()({});
  return hash;
}

} // namespace Zem
