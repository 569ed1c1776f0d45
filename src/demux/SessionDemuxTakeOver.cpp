// The standby becomes active. Its engine already holds every session's packet, so the mirror
// machines give way to real sessions under the same discriminators, and those adopt the engine's
// entries as they would after a restart. Nothing on the wire is interrupted.
#include "demux/KernelMirrorSm.h"
#include "demux/NetlinkSm.h"
#include "demux/SessionDemuxSm.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {

void SessionDemuxSm::ZemAgentRunMode::react(Change const& change) {
  change.on(AgentRunMode::modeAttr, &Self::handleAgentRunMode);
  change.on(AgentRunMode::txPathReadyAttr, &Self::handleTxPathReady);
}

void SessionDemuxSm::handleAgentRunMode() {
  ZEM_TRACE_CALL(8, " mode: {} : {:d}", agentRunMode_->mode(), initialized_);
  if (!active()) {
    return;
  }
  ssoReconcile_ = true;
  syncing_ = true;
  discAllocator_.reserveUsedDiscriminators(active());
  startServiceAclFilter();
  handleIfIndex();
  for (auto const& [vrf, root] : vrfRoot_) {
    takeVrfOver(*root);
  }
  dropMirrorSessions();
  ZEM_TRACE(9, " create sessionSms");
  handlePeer();
  // The sweep needs the default VRF's channel. Setting a VRF up makes its sessions, hence so late.
  handleVrf(L3::VrfName::defaultVrf());

  ZEM_TRACE_CALL(9, " Starting VRF mark and sweep");
  for (auto const& [vrf, root] : vrfRoot_) {
    doReconcileLocalRoutes(vrf);
    root->netlinkSm()->sendSync(true, false);
  }
  ZEM_TRACE(9, " starting sso sync with tickd on all vrf");
  startVrfSyncs();
}

// Our own roots count, not the VRFs that the other supervisor published: the two can differ.
void SessionDemuxSm::takeVrfOver(VrfRoot& root) {
  L3::VrfName const vrf = root.vrfName();
  appVrfConfigInit(vrf);
  statusPeer_->vrfNsMapIs(vrf, vrfNsMap_.get(vrf));
  doServeVrf(root);
  // From here on the default VRF, too, monitors its next hops through the per-VRF input.
  root.arpSmIs(vrf, inputs_.statusIntf, inputs_.configPeer,
               inputs_.vrfNexthopStatusDir->vrfStatusIs(vrf.stringValue()));
}

// The engine is told nothing, and keeps what they programmed, and sends it from the moment that
// it was let until the sessions program anew.
void SessionDemuxSm::dropMirrorSessions() {
  ZEM_TRACE(9, " remove kernellMirrorSms");
  for (auto const& [disc, mirror] : kernelMirrorSm_) {
    if (auto const sentAt = mirror->txSentAt(); sentAt && txPathOpenedAt_) {
      sentSince_[disc] = std::max(*sentAt, *txPathOpenedAt_);
    }
    kernelMirrorSm_.del(disc);
    sessionSmDel(disc);
  }
  forgetDepartedPeers();
}

// Once our engine transmits, the neighbours hear it and it hears them, while the stand-ins still
// ignore what it passes up; and it passes a packet up only when it differs from the one before. So
// a neighbour that asked for a slower pace, or answered a Poll, in that while would otherwise not
// be heard by its session before it said something new. A Final says more than the packets after
// it, which answer nothing, so the last one is kept as well. A packet that a session hears since
// makes those kept for it old.
void SessionDemuxSm::keepUnreadPacket(L3::VrfName const& vrf, Disc disc,
                                      tickd_msg_rx_packet_change const& body, bool final) {
  if (kernelMirrorSm_.get(disc) && mirroring()) {
    Pelix::Bytes const bytes = bodyBytes(body);
    std::vector<UnreadPacket>& kept = unreadPackets_[disc];
    if (final) {
      kept.clear();
    } else if (!kept.empty() && !kept.back().final) {
      kept.pop_back();
    }
    kept.push_back({vrf, {bytes.begin(), bytes.end()}, Zem::now(), final});
  } else {
    unreadPackets_.erase(disc);
  }
}

// Only once the sessions have resumed from what the engine replayed: the replay stands for what the
// last process left, and would undo what a packet handed on before it had changed. A Final among
// them answers a Poll that the engine sent by then, which is no later than when it was heard.
void SessionDemuxSm::passUnreadPacketsOn() {
  for (auto const& [disc, kept] : std::exchange(unreadPackets_, {})) {
    for (UnreadPacket const& unread : kept) {
      if (auto const* body = Pelix::overlay<tickd_msg_rx_packet_change>(unread.bytes)) {
        handingOnHeardAt_ = unread.heardAt;
        handleRxPacketChange(unread.vrf, *body);
      }
    }
  }
  handingOnHeardAt_.reset();
  sentSince_.clear();
}

std::optional<Zem::Seconds> SessionDemuxSm::sentSince(Disc disc) const {
  auto const found = sentSince_.find(disc);
  return found == sentSince_.end() ? std::nullopt : std::optional(found->second);
}

// A standby does not follow the deletion of peers, and no later event would mention them.
void SessionDemuxSm::forgetDepartedPeers() {
  for (auto const& [peer, held] : discriminators().peerToDiscMap()) {
    for (auto const& [disc, isHeld] : held->discriminator()) {
      if (!sessionSm(disc) && !statusRecords(peer, disc)) {
        sessionSmDelAndCleanupPeer(peer, disc);
      }
    }
  }
  for (auto const& [vrf, peers] : vrfPeerMap_->vrfPeerStatus()) {
    for (auto const& [peer, peerStatus] : peers->peerStatus()) {
      handleVrfPeerMap(peer);
    }
  }
}

} // namespace Vigil
