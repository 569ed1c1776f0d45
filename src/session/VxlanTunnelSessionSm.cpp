#include "session/VxlanTunnelSessionSm.h"

#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilVxlanTunnelSessionSm");

namespace Vigil {

void VxlanTunnelSessionSm::vxlanTunnelCfgIs(Zem::Ptr<Bfd::VxlanTunnelConfig const> const& config) {
  vxlanTunnelCfg_ = config;
  if (config && peer().type == Bfd::SessionType::vxlan) {
    handleVxlanTunnelCfg();
  }
}

void VxlanTunnelSessionSm::handleVxlanTunnelCfg() {
  ZEM_TRACE_CALL(8, " peer: {}", peer());
  deleteSessionIs(false);
  initializePktMgr();
  if (!initialized()) {
    initializeOther();
  } else if (!peerStatus()->asyncSending() && !peerStatus()->adminDownSending()) {
    // The last tunnel was withdrawn or unusable, and nothing else need ever ask for a frame.
    handleUpdateTxDelayed();
  }
}

void VxlanTunnelSessionSm::initializePktMgr() {
  if (vxlanTunnelCfg_) {
    pktMgrIs(peer(), {.af = peer().ip.af(),
                      .hasL2 = true,
                      .hasVxlan = true,
                      .outerAf = vxlanTunnelCfg_->vxlanTunnel().outerDstIp.af()});
  }
}

bool VxlanTunnelSessionSm::usableTunnel(Bfd::VxlanTunnel const& tunnel) const {
  bool const outerFits = tunnel.outerDstIp.af() != Pelix::AddressFamily::unset &&
                         tunnel.outerSrcIp.af() == tunnel.outerDstIp.af();
  bool const innerFits = tunnel.innerSrcIp.af() != Pelix::AddressFamily::unset &&
                         tunnel.innerSrcIp.af() == peer().ip.af();
  if (!outerFits || !innerFits) {
    ZEM_TRACE_CALL(5, " an address is unset or of the wrong family. peer: {}, tunnel: {}", peer(),
                   tunnel);
  }
  return outerFits && innerFits;
}

bool VxlanTunnelSessionSm::updateTxSetPacketHdrs() {
  ZEM_TRACE_CALL(8, " peer: {}", peer());
  if (!vxlanTunnelCfg_) {
    return false;
  }
  Bfd::VxlanTunnel const tunnel = vxlanTunnelCfg_->vxlanTunnel();
  if (!usableTunnel(tunnel) || isIpConflict(tunnel.innerSrcIp)) {
    return false;
  }
  peerStatus()->localIpIs(tunnel.innerSrcIp);
  addressFrame(*pktMgr(), tunnel.innerSrcIp, {tunnel.innerSrcMac, tunnel.innerDstMac});

  // That leaves the Ethernet header alone if a MAC address is zero, which a tunnel's may be.
  Pelix::EthHdr& eth = *pktMgr()->ethHdr();
  eth.dstIs(tunnel.innerDstMac);
  eth.srcIs(tunnel.innerSrcMac);
  eth.typeIs(Pelix::ethTypeOf(peer().ip.af()));

  // Last, because the outer checksum covers the inner frame.
  pktMgr()->updateVTHdrs(tunnel);
  return true;
}

} // namespace Vigil
