// What the neighbours' keeper asks of the sessions, and what the sessions ask of it.
#include "demux/KernelMirrorSm.h"
#include "demux/SessionDemuxSm.h"
#include "session/AsyncSessionSm.h"
#include "session/EchoSessionSm.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {

void SessionDemuxSm::wakeArpWaiter(Disc disc) {
  reframe(disc, &EchoSessionSm::maybeSetSession);
}

// A neighbour whose MAC address changed drops the frames that still carry the old one. Each session
// compares its own entry, which may be on another interface than the one that changed.
void SessionDemuxSm::readdressFrames(Disc disc, VirtualIp::VrfIpPair const& vrfIp) {
  auto const session = sessionSm_.get(disc);
  if (!session || !session->neighbourMacMoved()) {
    return;
  }
  ZEM_TRACE(9, " {} readdresses its frames to {}", disc, vrfIp);
  reframe(disc, &EchoSessionSm::readdressFrame);
}

void SessionDemuxSm::reframe(Disc disc, void (EchoSessionSm::*echoStep)()) {
  if (auto const async = asyncSessionSm_.get(disc)) {
    async->handleDelayedUpdateTx();
  }
  if (auto const echo = echoSessionSm_.get(disc)) {
    (*echo.*echoStep)();
  }
  if (auto const mirror = kernelMirrorSm_.get(disc)) {
    mirror->sendNetlinkMsg(BfdMsgType::txSetPacketMsg);
  }
}

Pelix::EthAddr SessionDemuxSm::peerEthAddrForPeer(Bfd::Peer const& peer) const {
  return neighbors_->peerEthAddrForPeer(peer);
}

// A member's neighbour is learnt on the aggregate.
Pelix::EthAddr SessionDemuxSm::peerEthAddrForLag(Bfd::Peer const& peer) const {
  ZEM_TRACE_CALL(8, " for {}", peer);
  Pelix::IntfId const lag = lagIntfIdForIntfId(peer.intf);
  return lag.empty() ? Pelix::EthAddr() : peerEthAddrForPeer({peer.ip, peer.vrf, lag});
}

void SessionDemuxSm::doAddToArpWaiter(Bfd::Peer const& peer, Disc disc) {
  neighbors_->doAddToArpWaiter(peer, disc);
}

void SessionDemuxSm::doAddToNeighborUsers(Bfd::Peer const& peer, Disc disc) {
  neighbors_->doAddToNeighborUsers(peer, disc);
}

} // namespace Vigil
