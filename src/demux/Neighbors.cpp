/*
 * Keeps two indexes from VRF and IP address to discriminators: sessions waiting for a MAC address,
 * and sessions whose frames carry one. A change in the ARP or IPv6 neighbour table leads to
 * maybeSignalArpWaiter, which tells the users and wakes the waiters. Waiting ends with one
 * wake-up, while a user stays until doRemoveFromNeighbors. initializeVrfIds has to run before
 * peerEthAddrForPeer looks in the tables, as it creates the map from VRF names to ids.
 */
#include "demux/Neighbors.h"

#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {
namespace {

using DiscsOfNeighbor = Zem::HashMap<VirtualIp::VrfIpPair, Zem::Ptr<VrfIpToDiscriminatorMap>>;

// The key has no interface, so sessions to one address in one VRF share a set even on different
// interfaces.
void addTo(DiscsOfNeighbor& discs, Bfd::Peer const& peer, Bfd::BfdDiscriminator disc) {
  VirtualIp::VrfIpPair const vrfIp{peer.vrf, peer.ip};
  if (!discs.contains(vrfIp)) {
    discs.put(vrfIp, Zem::make<VrfIpToDiscriminatorMap>(vrfIp));
  }
  discs.get(vrfIp)->discriminatorIs(disc, true);
}

void removeFrom(DiscsOfNeighbor& discs, Bfd::Peer const& peer, Bfd::BfdDiscriminator disc) {
  // A peer without an entry is passed over, which lets doRemoveFromNeighbors try both indexes
  // without knowing where the session is registered. The last discriminator takes its set out with
  // it.
  if (auto const entry = discs.get({peer.vrf, peer.ip})) {
    entry->discriminatorDel(disc);
    if (entry->discriminator().empty()) {
      discs.take(entry->vrfIp());
    }
  }
}

} // namespace

Neighbors::Neighbors(NeighborSessions* sessions, Zem::Ptr<Arp::Table::Status const> const& arpShoal,
                     Zem::Ptr<Vrf::VrfIdMap::Status const> vrfIdMap,
                     Zem::Ptr<Bfd::ConfigBfdLag const> configBfdLag)
    : sessions_(sessions), vrfIdMap_(std::move(vrfIdMap)), configBfdLag_(std::move(configBfdLag)),
      arpShoal_(this, arpShoal) {}

void Neighbors::ZemArpShoal::react(Change const& change) {
  change.on(Arp::Table::Status::arpEntryAttr, &Self::handleArpEntry);
  change.on(Arp::Table::Status::neighborEntryAttr, &Self::handleNeighborEntry);
}

void Neighbors::initializeVrfIds() {
  // The map has to exist before the mapper is given it to fill.
  vrfNameToIdMap_ = Zem::make<Vrf::VrfIdMap::NameToIdMap>();
  vrfIdReverseMapper_.is(vrfIdMap_, vrfNameToIdMap_);
}

void Neighbors::handleArpEntry(Arp::Table::ArpKey const& key) {
  ZEM_TRACE_CALL(8, " ipAddr: {}", key.addr);
  maybeSignalArpWaiter(arpShoal_->arpEntry().find(key), " arpEntryStatus: ");
}

void Neighbors::handleNeighborEntry(Arp::Table::ArpKey const& key) {
  ZEM_TRACE_CALL(8, " ip6Addr: {}", key.addr);
  maybeSignalArpWaiter(arpShoal_->neighborEntry().find(key), " neighborEntry: ");
}

void Neighbors::maybeSignalArpWaiter(Arp::Table::ArpEntry const* entry, char const* kind) {
  // The key may no longer be in the table. Nobody is told then, and the users keep the address
  // they have framed.
  if (entry == nullptr) {
    return;
  }
  // A zero address is an entry that has not resolved, so waking a waiter now would gain it
  // nothing.
  if (entry->ethAddr.isZero()) {
    ZEM_TRACE(9, "{}{}. return.", kind, *entry);
    return;
  }
  // The table goes by VRF id and the indexes by VRF name, so the key is translated; its interface
  // is dropped here.
  VirtualIp::VrfIpPair const vrfIp{vrfIdMap_->vrfIdToName(entry->key.vrfId), entry->key.addr};
  doSignalNeighborUsers(vrfIp); // before the waiters, which become users as they send
  doSignalArpWaiter(vrfIp);
}

void Neighbors::doAddToArpWaiter(Bfd::Peer const& peer, Disc disc) {
  ZEM_TRACE_CALL(8, " peer: {}, disc: {}", peer, disc);
  addTo(arpWaiter_, peer, disc);
}

void Neighbors::doAddToNeighborUsers(Bfd::Peer const& peer, Disc disc) {
  addTo(neighborUsers_, peer, disc);
}

void Neighbors::doRemoveFromNeighbors(Bfd::Peer const& peer, Disc disc) {
  removeFrom(arpWaiter_, peer, disc);
  removeFrom(neighborUsers_, peer, disc);
}

// The address may have resolved on another interface than a waiter's, which then registers again.
// So the entry is taken out before anyone is woken.
void Neighbors::doSignalArpWaiter(VirtualIp::VrfIpPair const& vrfIp) {
  ZEM_TRACE_CALL(8, " vrfIp: {}", vrfIp);
  auto const waiters = arpWaiter_.take(vrfIp);
  if (!waiters) {
    ZEM_TRACE(9, " no waiter for {}, return.", vrfIp);
    return;
  }
  for (auto const& [disc, waiting] : (*waiters)->discriminator()) {
    sessions_->wakeArpWaiter(disc);
  }
}

void Neighbors::doSignalNeighborUsers(VirtualIp::VrfIpPair const& vrfIp) {
  // The set is read and not taken out, unlike that of the waiters, so its users hear of the next
  // move as well.
  auto const users = neighborUsers_.get(vrfIp);
  if (!users) {
    return;
  }
  for (auto const& [disc, using_] : users->discriminator()) {
    sessions_->readdressFrames(disc, vrfIp);
  }
}

Pelix::EthAddr Neighbors::peerEthAddrForPeer(Bfd::Peer const& peer) const {
  if (peer.type != Bfd::SessionType::perLinkRfc7130) {
    return peerEthAddrForPeerHelper(peer);
  }
  // A member link's MAC address comes from the configuration for its interface and not from a
  // table. Without that configuration the result is zero, as for an unknown neighbour.
  auto const config = configBfdLag_->bfdLagConfig(peer.intf);
  return config ? config->bfdPktInfo().ethAddr : Pelix::EthAddr();
}

Pelix::EthAddr Neighbors::peerEthAddrForPeerHelper(Bfd::Peer const& peer) const {
  // Unlike the indexes, this key includes the interface, so an address resolved on another
  // interface does not answer for this peer.
  Arp::Table::ArpKey const key{vrfNameToIdMap_->vrfId(peer.vrf), peer.intf, peer.ip};
  return (peer.ip.isV4() ? arpShoal_->arpEntry(key) : arpShoal_->neighborEntry(key)).ethAddr;
}

} // namespace Vigil
