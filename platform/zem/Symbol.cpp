#include "zem/Symbol.h"

#include <set>

namespace Zem {

Symbol::Symbol(std::string_view text) {
  static std::set<String8, std::less<>> texts;
  if (!text.empty()) {
    auto const known = texts.find(text);
    text_ = known != texts.end() ? &*known : &*texts.emplace(text).first;
  }
}

String8 const& Symbol::stringValue() const {
  static String8 const none;
  return empty() ? none : *text_;
}

} // namespace Zem
