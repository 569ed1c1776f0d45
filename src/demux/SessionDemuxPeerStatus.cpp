// What follows a change inside one peer status: its echo machine comes and goes on the active
// supervisor, and its mirror entries are replayed on the standby.
#include "demux/KernelMirrorSm.h"
#include "demux/SessionDemuxSm.h"
#include "engine/BfdUtils.h"
#include "session/EchoSessionSm.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {

void SessionDemuxSm::PeerStatusSm::react(Change const& change) {
  change.on(Bfd::PeerStatus::localDiscAttr, [this] { owner().handleLocalDisc(get()->peer()); });
  change.on(Bfd::PeerStatus::echoOnAttr, [this] { owner().handleEchoOn(get()->peer()); });
}

// A new peer's echo machine is made along with its session, so only a replacement looks at echo.
void SessionDemuxSm::watchPeerStatus(Bfd::Peer const& peer) {
  bool const replacement = peerStatus_.find(peer) != nullptr;
  if (peerStatus_.is(peer, this, statusPeer_->peerStatus(peer))) {
    if (replacement) {
      handleEchoOn(peer);
    }
    handleLocalDisc(peer);
  }
}

void SessionDemuxSm::handleEchoOn(Bfd::Peer const& peer) {
  ZEM_TRACE_CALL(8, " for {}", peer);
  if (!active()) {
    ZEM_TRACE_CALL(9, " return on standby");
  } else if (auto const peerStatus = statusPeer_->peerStatus(peer)) {
    createOrUpdateEchoSsm(peer, peerStatus->echoOn());
  }
}

void SessionDemuxSm::createOrUpdateEchoSsm(Bfd::Peer const& peer, bool echoOn) {
  ZEM_TRACE_CALL(8, " for {} echoOn {:d}", peer, echoOn);
  PeerStatusPtr const peerStatus = statusPeer_->peerStatus(peer);
  ZEM_ASSERT(peerStatus);
  if (!echoOn) {
    deleteEchoSessionSm(*peerStatus);
  } else if (isOperSessionTypeLag(peerStatus->type())) {
    ZEM_TRACE(9, " skip echoSessionSm for Lag session {}", peerStatus->type());
  } else if (peerStatus->type() == Bfd::OperSessionType::vxlanTunnel) {
    // An echo would have to come back through the tunnel, which no neighbour does.
    ZEM_TRACE(9, " skip echoSessionSm for tunnel session {}", peerStatus->type());
  } else {
    adjustEchoSessionSm(*echoSessionSmIs(peerStatus));
  }
}

Zem::Ptr<EchoSessionSm> SessionDemuxSm::echoSessionSmIs(PeerStatusPtr const& peerStatus) {
  Bfd::Peer const& peer = peerStatus->peer();
  if (auto echo = echoSessionSm_.get(peerStatus->echoDisc())) {
    ZEM_TRACE(9, " echoSessionSm for {} already exists.", peer);
    return echo;
  }
  ZEM_TRACE(9, " creating echoSessionSm for {}", peer);
  discAllocator_.doAllocateDiscriminator(peerStatus, true);
  Disc const disc = peerStatus->echoDisc();
  auto echo = echoSessionSm_.is(disc, sessionInputs(disc, peerStatus), timerWheel_);
  sessionSmIs(echo);
  return echo;
}

void SessionDemuxSm::adjustEchoSessionSm(EchoSessionSm& echo) {
  ZEM_TRACE(9, " adjusting echo handling for {}", echo.peer());
  echo.maybeSetSession();
  // A member link's device is in the default namespace, whatever the VRF of its aggregate.
  auto const devices = kernelIntfDir(echo.txVrf());
  if (!devices) {
    return;
  }
  ZEM_TRACE(9, " found disd for {}", echo.txVrf());
  if (U32 const ifIndex = devices->intfStatusAndDeviceName(echo.peer().intf).ifIndex) {
    ZEM_TRACE(9, " setting ifindex for echoSessionSm for {}", echo.peer());
    echo.ifIndexIs(ifIndex);
  }
}

void SessionDemuxSm::deleteEchoSessionSm(Bfd::PeerStatus& peerStatus) {
  Disc const disc = peerStatus.echoDisc();
  if (auto const echo = echoSessionSm_.get(disc)) {
    ZEM_TRACE(9, " deleting echoSessionSm for {}", peerStatus.peer());
    echo->prepareToDie();
    echoSessionSm_.del(disc);
  }
  // Also without a machine: echo may have been switched off before this supervisor made one.
  if (disc != 0) {
    peerStatus.echoActiveIs(false);
    sessionSmDelAndCleanupPeer(peerStatus.peer(), disc);
    peerStatus.echoDiscIs(0);
  }
}

// For mirror entries that arrived before their peer status named the discriminator.
void SessionDemuxSm::handleLocalDisc(Bfd::Peer const& peer) {
  if (!initialized_) {
    return;
  }
  ZEM_TRACE_CALL(8, " for {}", peer);
  if (active()) {
    ZEM_TRACE_CALL(9, " return on active");
    return;
  }
  auto const peerStatus = statusPeer_->peerStatus(peer);
  Disc const disc = peerStatus ? peerStatus->localDisc() : 0;
  if (disc == 0 || kernelMirrorSm_.get(disc)) {
    return;
  }
  ZEM_TRACE(9, " localDisc {}", disc);
  if (kernelMirrorMsg_->tx().contains(disc)) {
    handleKernelMirrorMsgTx(disc);
  }
  if (kernelMirrorMsg_->rx().contains(disc)) {
    handleKernelMirrorMsgRx(disc);
  }
}

} // namespace Vigil
