// The neighbours' MAC addresses, for the frames that the kernel does not address: those of member
// links and of the echo function. A session that finds none waits here until its peer resolves.
#include "demux/KernelMirrorSm.h"
#include "demux/SessionDemuxSm.h"
#include "session/AsyncSessionSm.h"
#include "session/EchoSessionSm.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {

void SessionDemuxSm::ZemArpShoal::react(Change const& change) {
  change.on(Arp::Table::Status::arpEntryAttr, &Self::handleArpEntry);
  change.on(Arp::Table::Status::neighborEntryAttr, &Self::handleNeighborEntry);
}

void SessionDemuxSm::handleArpEntry(Arp::Table::ArpKey const& key) {
  ZEM_TRACE_CALL(8, " ipAddr: {}", key.addr);
  maybeSignalArpWaiter(arpShoal_->arpEntry().find(key), " arpEntryStatus: ");
}

void SessionDemuxSm::handleNeighborEntry(Arp::Table::ArpKey const& key) {
  ZEM_TRACE_CALL(8, " ip6Addr: {}", key.addr);
  maybeSignalArpWaiter(arpShoal_->neighborEntry().find(key), " neighborEntry: ");
}

void SessionDemuxSm::maybeSignalArpWaiter(Arp::Table::ArpEntry const* entry, char const* kind) {
  if (entry == nullptr) {
    return;
  }
  if (entry->ethAddr.isZero()) {
    ZEM_TRACE(9, "{}{}. return.", kind, *entry);
    return;
  }
  VirtualIp::VrfIpPair const vrfIp{inputs_.vrfIdMap->vrfIdToName(entry->key.vrfId),
                                   entry->key.addr};
  doSignalNeighborUsers(vrfIp); // before the waiters, which become users as they send
  doSignalArpWaiter(vrfIp);
}

namespace {

using DiscsOfNeighbor = Zem::HashMap<VirtualIp::VrfIpPair, Zem::Ptr<VrfIpToDiscriminatorMap>>;

void addTo(DiscsOfNeighbor& discs, Bfd::Peer const& peer, Bfd::BfdDiscriminator disc) {
  VirtualIp::VrfIpPair const vrfIp{peer.vrf, peer.ip};
  if (!discs.contains(vrfIp)) {
    discs.put(vrfIp, Zem::make<VrfIpToDiscriminatorMap>(vrfIp));
  }
  discs.get(vrfIp)->discriminatorIs(disc, true);
}

void removeFrom(DiscsOfNeighbor& discs, Bfd::Peer const& peer, Bfd::BfdDiscriminator disc) {
  if (auto const entry = discs.get({peer.vrf, peer.ip})) {
    entry->discriminatorDel(disc);
    if (entry->discriminator().empty()) {
      discs.take(entry->vrfIp());
    }
  }
}

} // namespace

void SessionDemuxSm::doAddToArpWaiter(Bfd::Peer const& peer, Disc disc) {
  ZEM_TRACE_CALL(8, " peer: {}, disc: {}", peer, disc);
  addTo(arpWaiter_, peer, disc);
}

void SessionDemuxSm::doAddToNeighborUsers(Bfd::Peer const& peer, Disc disc) {
  addTo(neighborUsers_, peer, disc);
}

void SessionDemuxSm::doRemoveFromNeighbors(Bfd::Peer const& peer, Disc disc) {
  removeFrom(arpWaiter_, peer, disc);
  removeFrom(neighborUsers_, peer, disc);
}

// The address may have resolved on another interface than a waiter's, which then registers again.
// So the entry is taken out before anyone is woken.
void SessionDemuxSm::doSignalArpWaiter(VirtualIp::VrfIpPair const& vrfIp) {
  ZEM_TRACE_CALL(8, " vrfIp: {}", vrfIp);
  auto const waiters = arpWaiter_.take(vrfIp);
  if (!waiters) {
    ZEM_TRACE(9, " no waiter for {}, return.", vrfIp);
    return;
  }
  for (auto const& [disc, waiting] : (*waiters)->discriminator()) {
    if (auto const session = asyncSessionSm_.get(disc)) {
      session->handleDelayedUpdateTx();
    }
    if (auto const echo = echoSessionSm_.get(disc)) {
      echo->maybeSetSession();
    }
    if (auto const mirror = kernelMirrorSm_.get(disc)) {
      mirror->sendNetlinkMsg(BfdMsgType::txSetPacketMsg);
    }
  }
}

// A neighbour whose MAC address changed drops the frames that still carry the old one. Each session
// compares its own entry, which may be on another interface than the one that changed.
void SessionDemuxSm::doSignalNeighborUsers(VirtualIp::VrfIpPair const& vrfIp) {
  auto const users = neighborUsers_.get(vrfIp);
  if (!users) {
    return;
  }
  for (auto const& [disc, using_] : users->discriminator()) {
    auto const session = sessionSm_.get(disc);
    if (!session || !session->neighbourMacMoved()) {
      continue;
    }
    ZEM_TRACE(9, " {} readdresses its frames to {}", disc, vrfIp);
    if (auto const async = asyncSessionSm_.get(disc)) {
      async->handleDelayedUpdateTx();
    }
    if (auto const echo = echoSessionSm_.get(disc)) {
      echo->handleNeighbourMac();
    }
    if (auto const mirror = kernelMirrorSm_.get(disc)) {
      mirror->sendNetlinkMsg(BfdMsgType::txSetPacketMsg);
    }
  }
}

Pelix::EthAddr SessionDemuxSm::peerEthAddrForPeer(Bfd::Peer const& peer) const {
  if (peer.type != Bfd::SessionType::perLinkRfc7130) {
    return peerEthAddrForPeerHelper(peer);
  }
  auto const config = configBfdLag_->bfdLagConfig(peer.intf);
  return config ? config->bfdPktInfo().ethAddr : Pelix::EthAddr();
}

Pelix::EthAddr SessionDemuxSm::peerEthAddrForPeerHelper(Bfd::Peer const& peer) const {
  Arp::Table::ArpKey const key{vrfNameToIdMap_->vrfId(peer.vrf), peer.intf, peer.ip};
  return (peer.ip.isV4() ? arpShoal_->arpEntry(key) : arpShoal_->neighborEntry(key)).ethAddr;
}

// A member's neighbour is learnt on the aggregate.
Pelix::EthAddr SessionDemuxSm::peerEthAddrForLag(Bfd::Peer const& peer) const {
  ZEM_TRACE_CALL(8, " for {}", peer);
  Pelix::IntfId const lag = lagIntfIdForIntfId(peer.intf);
  return lag.empty() ? Pelix::EthAddr() : peerEthAddrForPeer({peer.ip, peer.vrf, lag});
}

} // namespace Vigil
