/*
 * Turns interface names into 64-bit ids and applies the length and character rules for names.
 */
#include "pelix/IntfId.h"

#include "zem/Error.h"

namespace Pelix {

// FNV-1a.
U64 IntfId::intfId() const {
  if (empty()) {
    return 0;
  }
  U64 hash = 0xCBF29CE484222325;
  for (char c : stringValue()) {
    // Without the cast, a signed char above 0x7F would sign-extend into the hash's upper bits.
    hash = (hash ^ static_cast<U8>(c)) * 0x100000001B3;
  }
  return hash;
}

NamespaceName::NamespaceName(std::string_view name) {
  if (name.size() > maxBytes) {
    Zem::throwRangeError("NamespaceName::bytes > 150 not allowed");
  }
  name_ = Zem::Symbol(name);
}

std::optional<NamespaceName> NamespaceName::parse(std::string_view text) {
  if (text.size() > maxBytes) {
    return std::nullopt;
  }
  return NamespaceName(text);
}

bool isSafeName(std::string_view name) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the NUL in the search set; a plain literal would end at the slash.
  return !name.empty() && name != "." && name != ".." && !name.starts_with('-') &&
         name.find_first_of("/\0"sv) == std::string_view::npos;
}

bool isSafeDeviceName(std::string_view name) {
  return isSafeName(name) && name != "all" && name != "default";
}

} // namespace Pelix
