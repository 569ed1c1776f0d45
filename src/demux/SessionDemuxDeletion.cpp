// The end of a session machine. Most go at once; one that is announcing AdminDown stays, with its
// discriminator, until the neighbour has had time to hear it (RFC 5880 6.8.16).
#include "demux/SessionDemuxSm.h"
#include "session/EchoSessionSm.h"
#include "session/LagSessionSm.h"
#include "session/VxlanTunnelSessionSm.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {

void SessionDemuxSm::handlePeerDeletion(Bfd::Peer const& peer) {
  ZEM_TRACE_CALL(8, " for {}", peer);
  if (auto const held = discriminators().peerToDiscMap(peer)) {
    for (auto const& [disc, isHeld] : held->discriminator()) {
      deleteSessionSm(peer, disc);
    }
    if (held->discriminator().empty()) {
      ZEM_TRACE(9, " delete peerToDiscMap for {}", peer);
    }
    ipToPeerMap_.erase(peer.ip);
  } else {
    ZEM_TRACE(9, " peerToDiscMap  has already been deleted.");
  }
  handleVrfPeerMap(peer);
}

void SessionDemuxSm::deleteSessionSm(Bfd::Peer const& peer, Disc disc) {
  ZEM_TRACE(9, " deleting disc: {}", disc);
  if (Zem::Ptr<SessionSm> const session = sessionSm(disc)) {
    session->prepareToDie();
    if (sendsControlPackets(disc) && session->peerStatus()->adminDownSending()) {
      return;
    }
  } else if (statusRecords(peer, disc)) {
    return;
  }
  dropTypedSessionSm(disc);
  sessionSmDelAndCleanupPeer(peer, disc);
}

Zem::Ptr<AsyncSessionSm> SessionDemuxSm::controlSessionSm(Disc disc) const {
  if (Zem::Ptr<AsyncSessionSm> session = asyncSessionSm_.get(disc)) {
    return session;
  }
  return vxlanTunnelSessionSm_.get(disc);
}

// Such a discriminator stays reserved for a machine that is yet to be made.
bool SessionDemuxSm::statusRecords(Bfd::Peer const& peer, Disc disc) const {
  auto const peerStatus = statusPeer_->peerStatus(peer);
  return peerStatus && (peerStatus->localDisc() == disc || peerStatus->echoDisc() == disc);
}

void SessionDemuxSm::dropTypedSessionSm(Disc disc) {
  asyncSessionSm_.del(disc);
  vxlanTunnelSessionSm_.del(disc);
  echoSessionSm_.del(disc);
  lagSessionSm_.del(disc);
}

void SessionDemuxSm::maybeDeleteSessionSm(Bfd::Peer const& peer) {
  ZEM_TRACE_CALL(8, " for {}", peer);
  auto const held = discriminators().peerToDiscMap(peer);
  if (!held) {
    return;
  }
  for (auto const& [disc, isHeld] : held->discriminator()) {
    if (Zem::Ptr<SessionSm> const session = sessionSm(disc); session && sendsControlPackets(disc)) {
      ZEM_TRACE(9, " disc {} already exists for peer {}", disc, peer);
      forcePeerDeletion(session->peerStatus());
    }
  }
}

// The flag is lowered only so that the old machine goes at once. On a status that lives on it is
// raised again, or the rebuilt session of a peer that is shut down would come Up.
void SessionDemuxSm::forcePeerDeletion(PeerStatusPtr const& peerStatus) {
  bool const adminDownSending = peerStatus->adminDownSending();
  peerStatus->adminDownSendingIs(false);
  handlePeerDeletion(peerStatus->peer());
  if (statusPeer_->peerStatus(peerStatus->peer()) == peerStatus) {
    peerStatus->adminDownSendingIs(adminDownSending);
  }
}

void SessionDemuxSm::handleGracefulDeletion(Bfd::Peer const& peer, Disc disc) {
  ZEM_TRACE_CALL(8, " for {}, disc: {} type {}", peer, disc, peer.type);
  // Held to the end, because `peer` may be the machine's own.
  if (Zem::Ptr<SessionSm> const session = sessionSm(disc)) {
    ZEM_ASSERT_TEXT(sendsControlPackets(disc), "Unknown disc type. Not Async/Vxlan");
    // A session that was resumed without its tunnel cannot withdraw what its predecessor left.
    kernelMirrorMsg_->txDel(disc);
    kernelMirrorMsg_->rxDel(disc);
    dropTypedSessionSm(disc);
    sessionSmDelAndCleanupPeer(peer, disc);
    if (!discriminators().peerToDiscMap(peer)) {
      ZEM_TRACE_CALL(9, " Deleting Peer to Disc Map {}", peer);
    }
  }
}

void SessionDemuxSm::sessionSmDelAndCleanup(Disc disc) {
  if (Zem::Ptr<SessionSm> const session = sessionSm(disc)) {
    sessionSmDelAndCleanupPeer(session->peer(), disc);
  }
}

void SessionDemuxSm::sessionSmDelAndCleanupPeer(Bfd::Peer const& peer, Disc disc) {
  Zem::Ptr<SessionSm> const session = sessionSmDel(disc);
  discAllocator_.doFreePeerDiscriminator(peer, disc);
}

} // namespace Vigil
