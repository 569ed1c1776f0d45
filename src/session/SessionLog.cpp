#include "session/SessionLog.h"

#include <array>

namespace Vigil {

std::string shortForm(Bfd::Peer const& peer) {
  return fmt::format("(vrf:{}, ip:{}, intf:{})", peer.vrf, peer.ip, peer.intf);
}

std::string_view displayName(Bfd::OperState state) {
  constexpr std::array names{"AdminDown", "Down", "Init", "Up"};
  return names.at(static_cast<size_t>(state));
}

std::string displayName(Bfd::BfdDiagnostics diag) {
  constexpr std::array names{"None",           "CtrlTimeout", "EchoFailed",
                             "NeighDown",      "FwdReset",    "PathDown",
                             "ConcatPathDown", "AdminDown",   "RevConcatPathDown"};
  auto const code = static_cast<size_t>(diag);
  return code < names.size() ? names[code] : std::to_string(code);
}

} // namespace Vigil
