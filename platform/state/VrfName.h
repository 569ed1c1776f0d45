// The name of a VRF. It is interned, because every peer key carries one.
#pragma once

#include <optional>

#include "zem/Symbol.h"
#include "zem/Value.h"

namespace L3 {

class VrfName {
public:
  static constexpr std::size_t maxBytes = 100;

  // The empty name stands for no VRF at all, not for the default one.
  constexpr VrfName() = default;
  // A name beyond maxBytes is a range error.
  explicit VrfName(std::string_view text);

  static VrfName defaultVrf();
  static std::optional<VrfName> parse(std::string_view text);

  bool empty() const { return text_.empty(); }
  bool isDefault() const { return *this == defaultVrf(); }
  Zem::String8 const& stringValue() const { return text_.stringValue(); }
  std::size_t hash() const { return text_.hash(); }

  auto operator<=>(VrfName const&) const = default;

private:
  Zem::Symbol text_;
};

} // namespace L3
