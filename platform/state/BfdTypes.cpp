#include "state/BfdTypes.h"

#include <charconv>

#include "zem/Error.h"

namespace Bfd {

std::optional<BfdInterval> BfdInterval::parse(std::string_view text) {
  U16 milliseconds = 0;
  auto const [end, error] = std::from_chars(text.begin(), text.end(), milliseconds);
  if (error != std::errc() || end != text.end() || milliseconds > max) {
    return std::nullopt;
  }
  return BfdInterval(milliseconds);
}

Zem::String8 BfdInterval::stringValue() const {
  return std::to_string(value_);
}

void BfdInterval::throwOutOfRange() {
  Zem::throwRangeError("BfdInterval::value < BfdInterval::min or > BfdInterval::max not allowed");
}

Zem::String8 Peer::stringValue() const {
  return fmt::format("(vrf:{}, ip:{}, intf:{}, type:{})", vrf, ip, intf, type);
}

} // namespace Bfd
