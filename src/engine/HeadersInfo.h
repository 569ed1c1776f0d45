// The header stack of a session's transmit frame. It is a value: a session whose stack changes
// builds a new packets manager.
#pragma once

#include <iosfwd>
#include <string>

#include "engine/BfdMsg.h"

namespace Vigil {

struct HeadersInfo {
  Pelix::AddressFamily af{}; // Here and in outerAf, whatever is not IPv4 selects IPv6.
  bool hasL2 = false;        // With VXLAN, of the inner frame.
  bool hasDot1q = false;     // Counts only with hasL2.
  bool hasVxlan = false;
  Pelix::AddressFamily outerAf{};
  BfdAuthType authType = BfdAuthType::authReserved;

  // Where the control packet starts in the frame: the engine's latch offset.
  U32 bfdOffset() const;
  // The control packet and the room behind it.
  U32 bfdAreaLength() const;
  U32 frameLength() const { return bfdOffset() + bfdAreaLength(); }

  bool operator==(HeadersInfo const&) const = default;
  std::string stringValue() const;
};

std::ostream& operator<<(std::ostream& out, HeadersInfo const& info);

} // namespace Vigil
