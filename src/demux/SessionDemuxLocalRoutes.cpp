// The demultiplexer's local-route machines, and what becomes of their routes as a VRF comes and
// goes.
#include "demux/LocalRouteSm.h"
#include "demux/SessionDemuxSm.h"
#include "session/LagSessionSm.h"

namespace Vigil {

// A VRF that is not set up has no routes. Its sessions get theirs when it is.
void SessionDemuxSm::handleRouteForAddr(Bfd::Peer const& peer, bool add) {
  if (vrfRoot(peer.vrf)) {
    localRouteSmIs(peer.vrf)->handleRouteForAddr(peer, add);
  }
}

Zem::Ptr<LocalRouteSm> SessionDemuxSm::localRouteSmIs(L3::VrfName const& vrf) {
  return localRouteSm_.is(vrf, LocalRouteSm::Inputs{vrf, networkNamespace(vrf), timerWheel_,
                                                    kernelAccess_, statusPeer(), configGlobal(),
                                                    configIntf(), ipConfig(), ip6Config(),
                                                    ip6Status(), allIntfStatusDir()});
}

// A LAG session outlives its VRF's root and has to get its route back. The other way round, an
// earlier process may have recorded a route for a peer that has no session now.
void SessionDemuxSm::doReconcileLocalRoutes(L3::VrfName const& vrf) {
  Zem::HashMap<Bfd::Peer, bool> holders;
  for (auto const& [disc, session] : lagSessionSm_) {
    if (session->peer().vrf == vrf &&
        session->peerStatus()->type() == Bfd::OperSessionType::rfc7130Lag) {
      holders.put(session->peer(), true);
      handleRouteForAddr(session->peer(), true);
    }
  }
  if (auto const record = statusPeer_->vrfLocalRoute(vrf)) {
    for (auto const& [peer, ip] : record->route()) {
      if (!holders.contains(peer)) {
        handleRouteForAddr(peer, false);
      }
    }
  }
}

// The agent's own end leaves the kernel's routes to its successor, as it does the engine's entries.
void SessionDemuxSm::doRemoveLocalRoutes(L3::VrfName const& vrf) {
  if (auto const routes = localRouteSm_.del(vrf); routes && !zemMarkedForDeletion()) {
    routes->doWithdrawAll();
  }
  statusPeer_->vrfLocalRouteDel(vrf);
}

} // namespace Vigil
