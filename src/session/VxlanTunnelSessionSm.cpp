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
  withdrawn_ = false;
  deleteSessionIs(false);
  initializePktMgr();
  if (!initialized()) {
    initializeOther();
  } else if (!peerStatus()->asyncSending() && !peerStatus()->adminDownSending()) {
    // The last tunnel was withdrawn or unusable, and nothing else need ever ask for a frame.
    handleUpdateTxDelayed();
  }
}

void VxlanTunnelSessionSm::prepareToDie() {
  withdrawn_ = true;
  AsyncSessionSm::prepareToDie();
}

// Without its tunnel it is as before its first: a neighbour that still reaches it, by another
// tunnel to the same address, must not bring it up.
void VxlanTunnelSessionSm::handleBfdMsg(std::span<U8 const> body, BfdMsgType type) {
  if (type == BfdMsgType::rxPacketChangeMsg && !tunnelInUse()) {
    ZEM_TRACE_CALL(9, " no tunnel, packet dropped. peer: {}", peer());
    return;
  }
  AsyncSessionSm::handleBfdMsg(body, type);
}

// A withdrawn tunnel still carries the AdminDown of our own hold, and no more. The neighbour's
// AdminDown holds the session too, but gives it no reason to go on using the tunnel.
bool VxlanTunnelSessionSm::tunnelInUse() const {
  bool const sayingAdminDown =
      holdingAdminDown() && peerStatus()->status() == Bfd::OperState::adminDown;
  return vxlanTunnelCfg_ && (!withdrawn_ || sayingAdminDown);
}

void VxlanTunnelSessionSm::initializePktMgr() {
  if (vxlanTunnelCfg_) {
    pktMgrIs(peer(), tunnelHeadersInfo(vxlanTunnelCfg_->vxlanTunnel()));
  }
}

bool VxlanTunnelSessionSm::updateTxSetPacketHdrs() {
  ZEM_TRACE_CALL(8, " peer: {}", peer());
  if (!tunnelInUse()) {
    return false;
  }
  Bfd::VxlanTunnel const tunnel = vxlanTunnelCfg_->vxlanTunnel();
  if (!usableTunnel(tunnel) || isIpConflict(tunnel.innerSrcIp)) {
    return false;
  }
  peerStatus()->localIpIs(tunnel.innerSrcIp);
  addressTunnelFrame(*pktMgr(), tunnel);
  return true;
}

} // namespace Vigil
