// The standby follows what the active supervisor's sessions have programmed, with one mirror
// machine for each discriminator that has a TX or an RX entry.
#include "demux/KernelMirrorSm.h"
#include "demux/SessionDemuxSm.h"
#include "engine/BfdUtils.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {

void SessionDemuxSm::ZemKernelMirrorMsg::react(Change const& change) {
  change.on(Bfd::KernelMirrorMsg::txAttr, &Self::handleKernelMirrorMsgTx);
  change.on(Bfd::KernelMirrorMsg::rxAttr, &Self::handleKernelMirrorMsgRx);
}

bool SessionDemuxSm::mirroring() const {
  if (initialized_ && !agentRunMode_->standbyMode()) {
    ZEM_TRACE_CALL(9, " return if not standby");
    return false;
  }
  return initialized_;
}

void SessionDemuxSm::handleKernelMirrorMsgTx(Disc const& disc) {
  ZEM_TRACE_CALL(8, " disc {}", disc);
  if (!mirroring()) {
    return;
  }
  Bfd::TxSetPacketEntry const tx = kernelMirrorMsg_->tx(disc);
  ZEM_TRACE(9, " tx.localDisc {} disc {}", tx.localDisc, disc);
  if (tx.localDisc == disc) {
    bool const adminDown = Bfd::BfdHeader(tx.bfdHeader).state() == Bfd::OperState::adminDown;
    if (auto const mirror = kernelMirrorSmIs(disc, tx.peer, adminDown)) {
      mirror->txIs(tx);
      sendMirroredTx(*mirror);
    }
  } else if (auto const mirror = kernelMirrorSm_.get(disc)) {
    ZEM_TRACE_CALL(9, " send txDel {}", disc);
    mirror->txIs({});
    mirror->sendNetlinkMsg(BfdMsgType::txDeletePacketMsg);
    maybeDeleteKernelMirrorSm(disc);
  }
}

void SessionDemuxSm::handleKernelMirrorMsgRx(Disc const& disc) {
  ZEM_TRACE_CALL(8, " disc {}", disc);
  if (!mirroring()) {
    return;
  }
  Bfd::RxSetSessionEntry const rx = kernelMirrorMsg_->rx(disc);
  ZEM_TRACE(9, " rx.localDisc {} disc {}", rx.localDisc, disc);
  if (rx.localDisc == disc) {
    if (auto const mirror = kernelMirrorSmIs(disc, rx.peer)) {
      ZEM_TRACE_CALL(9, " send rxSet {}", disc);
      mirror->rxIs(rx);
      mirror->sendNetlinkMsg(BfdMsgType::rxSetSessionMsg);
    }
  } else if (auto const mirror = kernelMirrorSm_.get(disc)) {
    ZEM_TRACE_CALL(9, " send rxDel {}", disc);
    mirror->rxIs({});
    mirror->sendNetlinkMsg(BfdMsgType::rxDeleteSessionMsg);
    maybeDeleteKernelMirrorSm(disc);
  }
}

Zem::Ptr<KernelMirrorSm> SessionDemuxSm::kernelMirrorSmIs(Disc disc, Bfd::Peer const& peer,
                                                          bool adminDownHold) {
  if (!vrfRoot(peer.vrf)) {
    ZEM_TRACE(9, " vrf: {} not found yet", peer.vrf);
    return nullptr;
  }
  auto mirror = kernelMirrorSm_.get(disc);
  // The status is the active side's to write: we must not draw a discriminator into it.
  PeerStatusPtr peerStatus = statusPeer_->peerStatus(peer);
  if (!peerStatus || peerStatus->localDisc() != disc) {
    // A withdrawn session has left the status, but its entries still change for its AdminDown hold
    // (RFC 5880 6.8.16). Its machine follows them until they go, or our engine would still say Up.
    ZEM_TRACE(9, " no peer status {}", peer);
    if (mirror || !adminDownHold) {
      return mirror;
    }
    // We started during that hold, and have only the entry to go by. Were the engine left without
    // it, a take-over would end the hold in silence, and the neighbour would see a failure. The
    // stand-in gets a status of its own, which no one else sees, and the take-over finishes the
    // hold from what the engine holds.
    peerStatus = Zem::make<Bfd::PeerStatus>(
        peer, operSessionTypeForPeerType(peer, inputs_.statusIntf->perLink(peer.intf)), true);
    peerStatus->localDiscIs(disc);
    peerStatus->statusIs(Bfd::OperState::adminDown);
  } else {
    discAllocator_.doAllocateDiscriminator(peerStatus, false);
  }
  if (!mirror) {
    ZEM_TRACE(9, " create kernelMirrorSm: {} syncing {:d}", peer, syncing_);
    mirror = kernelMirrorSm_.is(disc, sessionInputs(disc, peerStatus));
    mirror->vxlanTunnelCfgIs(vxlanTunnelConfig(peer));
    bindIpStatus(*mirror);
    sessionSmIs(mirror);
  }
  return mirror;
}

// None for a tunnel, whose packets are routed.
U32 SessionDemuxSm::mirrorIfIndex(KernelMirrorSm const& mirror) const {
  if (mirror.peer().type == Bfd::SessionType::vxlan) {
    return 0;
  }
  Pelix::IntfId const intf = mirror.peer().intf;
  ZEM_TRACE(9, " interface: {}, vrf: {}", intf, mirror.txVrf());
  auto const devices = kernelIntfDir(mirror.txVrf());
  if (!devices) {
    return 0;
  }
  ZEM_TRACE(9, " got disd for vrf: {}", mirror.txVrf());
  U32 const ifIndex = devices->intfStatusAndDeviceName(intf).ifIndex;
  ZEM_TRACE(9, " setting interface: {} to ifIndex: {}", intf, ifIndex);
  return ifIndex;
}

void SessionDemuxSm::sendMirroredTx(KernelMirrorSm& mirror) {
  U32 const ifIndex = mirrorIfIndex(mirror);
  ZEM_TRACE_CALL(9, " send txSet {}", mirror.disc());
  if (ifIndex != 0 && ifIndex != mirror.ifIndex()) {
    mirror.ifIndexIs(ifIndex); // Also sends the RX session, which has waited for the index.
  } else {
    mirror.sendNetlinkMsg(BfdMsgType::txSetPacketMsg);
  }
}

bool SessionDemuxSm::mirroredTunnelIs(Disc disc, Bfd::Peer const& peer) {
  auto const mirror = kernelMirrorSm_.get(disc);
  if (mirror) {
    mirror->vxlanTunnelCfgIs(vxlanTunnelConfig(peer));
  }
  return mirror != nullptr;
}

void SessionDemuxSm::maybeDeleteKernelMirrorSm(Disc disc) {
  if (!kernelMirrorMsg_->tx().contains(disc) && !kernelMirrorMsg_->rx().contains(disc)) {
    ZEM_TRACE_CALL(9, " delete kernelMirrorSm {}", disc);
    unreadPackets_.erase(disc);
    kernelMirrorSm_.del(disc);
    sessionSmDelAndCleanup(disc);
  }
}

void SessionDemuxSm::handleKernelMirrorMsgTx() {
  ZEM_TRACE_CALL(8, " : {:d}", initialized_);
  replayKernelMirror(kernelMirrorMsg_->tx(), &Self::handleKernelMirrorMsgTx);
}

void SessionDemuxSm::handleKernelMirrorMsgRx() {
  ZEM_TRACE_CALL(8, " : {:d}", initialized_);
  replayKernelMirror(kernelMirrorMsg_->rx(), &Self::handleKernelMirrorMsgRx);
}

void SessionDemuxSm::handleKernelMirrorMsgVrfTx(L3::VrfName const& vrf) {
  ZEM_TRACE_CALL(8, " : {:d}", initialized_);
  replayKernelMirror(kernelMirrorMsg_->tx(), &Self::handleKernelMirrorMsgTx, vrf);
}

void SessionDemuxSm::handleKernelMirrorMsgVrfRx(L3::VrfName const& vrf) {
  ZEM_TRACE_CALL(8, " : {:d}", initialized_);
  replayKernelMirror(kernelMirrorMsg_->rx(), &Self::handleKernelMirrorMsgRx, vrf);
}

template <class Entry>
void SessionDemuxSm::replayKernelMirror(Zem::HashMap<Disc, Entry> const& entries,
                                        void (Self::*handle)(Disc const&),
                                        std::optional<L3::VrfName> const& vrf) {
  if (!mirroring()) {
    return;
  }
  for (auto const& [disc, entry] : entries) {
    if (!vrf || entry.peer.vrf == *vrf) {
      (this->*handle)(disc);
    }
  }
}

} // namespace Vigil
