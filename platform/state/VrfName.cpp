/*
 * Makes VRF names of at most maxBytes bytes; for a longer text the constructor raises an error,
 * while parse returns nothing.
 */
#include "state/VrfName.h"

#include "zem/Error.h"

namespace L3 {

VrfName::VrfName(std::string_view text) {
  if (text.size() > maxBytes) {
    Zem::throwRangeError("VrfName::bytes > 100 not allowed");
  }
  text_ = Zem::Symbol(text);
}

VrfName VrfName::defaultVrf() {
  static VrfName const name("default");
  return name;
}

std::optional<VrfName> VrfName::parse(std::string_view text) {
  return text.size() <= maxBytes ? std::optional(VrfName(text)) : std::nullopt;
}

} // namespace L3
