// The words that the sessions' messages to the operator use.
#pragma once

#include "engine/OperatorLog.h"
#include "state/BfdTypes.h"

namespace Vigil {

// A peer without its type: "(vrf:default, ip:10.0.0.2, intf:Ethernet1)".
std::string shortForm(Bfd::Peer const& peer);

std::string_view displayName(Bfd::OperState state);
std::string displayName(Bfd::BfdDiagnostics diag);

} // namespace Vigil
