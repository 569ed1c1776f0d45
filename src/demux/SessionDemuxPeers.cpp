// From a peer status to its session machine: one of the right kind, as soon as the supervisor is
// active and the peer's VRF is set up.
#include "demux/SessionDemuxSm.h"
#include "engine/BfdUtils.h"
#include "session/LagSessionSm.h"
#include "session/VxlanTunnelSessionSm.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {

void SessionDemuxSm::ZemStatusPeer::react(Change const& change) {
  SessionDemuxSm& demux = owner();
  change.on(
      Bfd::StatusPeer::peerStatusAttr, [&](Bfd::Peer const& peer) { demux.handlePeer(peer); },
      &Self::watchPeerStatus);
  change.on(
      Bfd::StatusPeer::intfToPeerMapAttr,
      [&](Pelix::IntfId const& intf) { demux.handleIntfVrf(intf); },
      [&](Pelix::IntfId const& intf) { demux.handleIfIndex(intf); });
}

void SessionDemuxSm::ZemConfigBfdLag::react(Change const& change) {
  change.on(Bfd::ConfigBfdLag::bfdLagConfigAttr, &Self::handleBfdLagConfig);
}

void SessionDemuxSm::ZemVxlanTunnelAppConfig::react(Change const& change) {
  change.on(Bfd::VxlanTunnelAppConfig::vxlanTunnelConfigAttr, &Self::handleVxlanTunnelCfg);
}

void SessionDemuxSm::handlePeer(Bfd::Peer const& peer) {
  if (!initialized_) {
    return;
  }
  ZEM_TRACE_CALL(8, " for {}", peer);
  if (!active()) {
    ZEM_TRACE_CALL(9, " return on standby");
    return;
  }
  PeerStatusPtr const peerStatus = statusPeer_->peerStatus(peer);
  ZEM_TRACE(9, " peer {}, peerStatus {}", peer, peerStatus ? "Bfd::PeerStatus" : "null");
  if (!peerStatus) {
    handlePeerDeletion(peer);
    return;
  }
  maybeDeleteSessionSm(peer);
  endOrphanedAdminDowns(peer);
  handleVrfPeerMap(peer);
  if (canRunSession(*peerStatus)) {
    ipToPeerMap_.insert_or_assign(peer.ip, peer);
    createOrKeepSessionSm(peerStatus);
  }
}

bool SessionDemuxSm::canRunSession(Bfd::PeerStatus const& peerStatus) const {
  Bfd::Peer const& peer = peerStatus.peer();
  if (!vrfRoot(peer.vrf)) {
    ZEM_TRACE_CALL(5, " vrf: {} not available. Skip creating session sm", peer.vrf);
    return false;
  }
  if (isOperSessionTypeLag(peerStatus.type()) && !configBfdLag_->bfdLagConfig(peer.intf)) {
    ZEM_TRACE_CALL(5, " lag session, missing bfdLagConfig, {} Skip creating session sm", peer.intf);
    return false;
  }
  return true;
}

void SessionDemuxSm::createOrKeepSessionSm(PeerStatusPtr const& peerStatus) {
  Bfd::Peer const& peer = peerStatus->peer();
  if (sessionSm(peerStatus->localDisc())) {
    ZEM_TRACE(9, " sessionSm for {} already exists.", peer);
    // A configuration that was deleted and made again is another entity.
    if (auto const lag = lagSessionSm_.get(peerStatus->localDisc())) {
      lag->bfdLagConfigIs(configBfdLag_->bfdLagConfig(peer.intf));
    }
    return;
  }
  ZEM_TRACE(9, " creating sessionSm for {}", peer);
  discAllocator_.doAllocateDiscriminator(peerStatus, false);
  Zem::Ptr<SessionSm> const session = createSessionSm(peerStatus);
  bindIpStatus(*session);
  sessionSmIs(session);
}

Zem::Ptr<SessionSm> SessionDemuxSm::createSessionSm(PeerStatusPtr const& peerStatus) {
  SessionSm::Inputs const common = sessionInputs(peerStatus->localDisc(), peerStatus);
  if (isOperSessionTypeLag(peerStatus->type())) {
    return newLagSessionSm(common);
  }
  if (peerStatus->type() == Bfd::OperSessionType::vxlanTunnel) {
    return newVxlanTunnelSessionSm(common);
  }
  return newAsyncSessionSm(common);
}

Zem::Ptr<SessionSm> SessionDemuxSm::newLagSessionSm(SessionSm::Inputs const& common) {
  return lagSessionSm_.is(common.disc, common, timerWheel_,
                          LagSessionSm::LagInputs{configBfdLag_->bfdLagConfig(common.peer.intf),
                                                  inputs_.ethPhyIntfStatusDir, peerSlots_,
                                                  inputs_.ip6EnableOverride});
}

Zem::Ptr<SessionSm> SessionDemuxSm::newVxlanTunnelSessionSm(SessionSm::Inputs const& common) {
  ZEM_TRACE(9, "{} {}",
            vxlanTunnelAppConfig_->vxlanTunnelConfig(common.peer) ? "controller" : "null",
            vxlanTunnelTestAppConfig_->vxlanTunnelConfig(common.peer) ? "test" : "null");
  auto const session = vxlanTunnelSessionSm_.is(common.disc, common, timerWheel_,
                                                inputs_.operInfoPeer->peerOperInfo(common.peer),
                                                inputs_.kernelMirrorMsg);
  session->vxlanTunnelCfgIs(vxlanTunnelConfig(common.peer));
  return session;
}

Zem::Ptr<SessionSm> SessionDemuxSm::newAsyncSessionSm(SessionSm::Inputs const& common) {
  auto const session =
      asyncSessionSm_.is(common.disc, common, timerWheel_,
                         inputs_.operInfoPeer->peerOperInfo(common.peer), inputs_.kernelMirrorMsg);
  ZEM_TRACE(9, " setting ifIndex={} for asyncSessionSm", session->ifIndex());
  createOrUpdateEchoSsm(common.peer, common.peerStatus->echoOn());
  return session;
}

void SessionDemuxSm::bindIpStatus(SessionSm& session) {
  Bfd::Peer const& peer = session.peer();
  if (peer.ip.isV4()) {
    session.ipIntfStatusIs(ipStatus_->ipIntfStatus(peer.intf));
  } else if (peer.ip.isV6()) {
    session.ip6IntfStatusIs(ip6Status_->intf(peer.intf));
  }
}

void SessionDemuxSm::handlePeer() {
  ZEM_TRACE_CALL(8, " : {:d}", initialized_);
  for (auto const& [peer, peerStatus] : statusPeer_->peerStatus()) {
    handlePeer(peer);
  }
}

void SessionDemuxSm::handleVrfPeer(L3::VrfName const& vrf) {
  ZEM_TRACE_CALL(8, " for {}", vrf);
  auto const vrfPeerStatus = vrfPeerMap_->vrfPeerStatus(vrf);
  if (!vrfRoot(vrf) || !vrfPeerStatus) {
    return;
  }
  ZEM_TRACE(9, " vrfRoot and vrfPeerStatus exists for {}", vrf);
  for (auto const& [peer, peerStatus] : vrfPeerStatus->peerStatus()) {
    handlePeer(peer);
  }
}

void SessionDemuxSm::handleBfdLagConfig(Pelix::IntfId const& intf) {
  ZEM_TRACE_CALL(8, " for {}", intf);
  watchBfdLagConfig(intf);
  if (auto const peers = statusPeer_->intfToPeerMap(intf)) {
    for (auto const& [peer, listed] : peers->peerList()) {
      handlePeer(peer);
    }
  }
}

void SessionDemuxSm::handleVxlanTunnelCfg(Bfd::Peer const& peer) {
  ZEM_TRACE_CALL(8, " for {}", peer);
  PeerStatusPtr const peerStatus = statusPeer_->peerStatus(peer);
  if (!peerStatus) {
    return;
  }
  // The status is the active side's to write.
  if (mirroredTunnelIs(peerStatus->localDisc(), peer)) {
    return;
  }
  auto const session = vxlanTunnelSessionSm_.get(peerStatus->localDisc());
  if (!session) {
    return;
  }
  if (auto const config = vxlanTunnelConfig(peer)) {
    peerStatus->intervalConfigIs(config->intervalConfig());
    session->vxlanTunnelCfgIs(config);
  } else {
    session->prepareToDie();
  }
}

Zem::Ptr<Bfd::VxlanTunnelConfig const>
SessionDemuxSm::vxlanTunnelConfig(Bfd::Peer const& peer) const {
  auto const fromController = vxlanTunnelAppConfig_->vxlanTunnelConfig(peer);
  return fromController ? fromController : vxlanTunnelTestAppConfig_->vxlanTunnelConfig(peer);
}

void SessionDemuxSm::handleVrfPeerMap() {
  ZEM_TRACE_CALL(8);
  for (auto const& [peer, peerStatus] : statusPeer_->peerStatus()) {
    handleVrfPeerMap(peer);
  }
}

void SessionDemuxSm::handleVrfPeerMap(Bfd::Peer const& peer) {
  ZEM_TRACE_CALL(8, " for {}", peer);
  if (auto const peerStatus = statusPeer_->peerStatus(peer)) {
    vrfPeerMap_->vrfPeerStatusIs(peer.vrf)->peerStatusIs(peerStatus);
    return;
  }
  // A peer can be listed on its interface without ever having had a status in this run.
  auto const vrfPeerStatus = vrfPeerMap_->vrfPeerStatus(peer.vrf);
  if (!vrfPeerStatus) {
    return;
  }
  vrfPeerStatus->peerStatusDel(peer);
  if (vrfPeerStatus->peerStatus().empty() && !peer.vrf.isDefault()) {
    ZEM_TRACE(9, " deleting vrfPeerMap for {}", peer.vrf);
    vrfPeerMap_->vrfPeerStatusDel(peer.vrf);
  }
}

} // namespace Vigil
