#include "vigild/PublishedInterface.h"

#include "orbis/Cell.h"

namespace Vigild {
namespace {

Pelix::IpAddrWithMask asV4(Pelix::IpGenAddrWithMask const& address) {
  return {address.address().v4Addr(), address.len()};
}

void addressIs(Ip6::IntfAddresses& addresses, Pelix::Ip6AddrWithMask const& address, bool held) {
  if (held) {
    addresses.addrIs(address, true);
  } else {
    addresses.addrDel(address);
  }
}

} // namespace

InterfaceTables::InterfaceTables(Orbis::EntityManager& em, L3::VrfName const& vrf, U32 vrfId,
                                 Pelix::NamespaceName const& netns)
    : vrf(vrf), vrfId(vrfId), netns(netns),
      devices(em.entityIs<KernelNetInfo::Status>(fmt::format("kni/ns/{}/status", netns))),
      status(em.entityIs<Interface::AllIntfStatusDir>("interface/status/all")),
      local(em.entityIs<Interface::AllIntfStatusLocalDir>(Cell::path("interface/status/local"))),
      ethernet(em.entityIs<Interface::EthIntfStatusDir>("interface/status/eth/intf")),
      ports(em.entityIs<Interface::AllEthPhyIntfStatusDir>("interface/status/eth/phy/all")),
      l3Config(em.entityIs<L3::Intf::ConfigDir>("l3/intf/config")),
      l3Status(em.entityIs<L3::Intf::StatusDir>("l3/intf/status")),
      ipConfig(em.entityIs<Ip::Config>("ip/config")),
      ipStatus(em.entityIs<Ip::Status>("ip/status")),
      ip6Config(em.entityIs<Ip6::Config>("ip6/config")),
      ip6Status(em.entityIs<Ip6::Status>("ip6/status")),
      neighbors(em.entityIs<Arp::Table::Status>("arp/status")) {}

// Sessions start when the interface comes up, so that is the last thing to be said of it. The VRF
// is the first, because a session that already runs looks for the device there.
PublishedInterface::PublishedInterface(InterfaceTables const& tables, Pelix::IntfId const& id,
                                       Link const& link, bool routed)
    : tables_(tables), id_(id), device_(link.name), ifIndex_(link.ifIndex) {
  tables_.ethernet->intfStatusIs(id_)->addrIs(link.mac);
  tables_.status->intfStatusIs(id_);
  routedIs(routed);
  tables_.devices->ifIndexIs(device_, ifIndex_);
  tables_.local->intfStatusLocalIs(id_, tables_.netns, device_);
  if (tables_.vrf.isDefault()) {
    tables_.ports->intfStatusIs(id_, true);
  }
  publishAddresses(link);
  for (auto const& [address, mac] : link.neighbors) {
    updateNeighbor(address, mac);
  }
  update(link, routed);
}

// The sessions end first, and see nothing of the rest. The L3 status goes while the device is
// still listed, for the agent to reset what it has set there.
PublishedInterface::~PublishedInterface() {
  tables_.status->intfStatus(id_)->operStatusIs(Interface::IntfOperStatus::down);
  tables_.l3Status->intfStatusDel(id_);
  tables_.status->intfStatusDel(id_);
  tables_.l3Config->intfConfigDel(id_);
  tables_.local->intfStatusLocalDel(id_);
  tables_.devices->ifIndexDel(device_);
  tables_.ports->intfStatusDel(id_);
  tables_.ethernet->intfStatusDel(id_);
  tables_.ipStatus->ipIntfStatusDel(id_);
  tables_.ipConfig->ipIntfConfigDel(id_);
  tables_.ip6Status->intfDel(id_);
  tables_.ip6Config->intfDel(id_);
  for (Pelix::IpGenAddr const& address : std::exchange(neighbors_, {})) {
    updateNeighbor(address, {});
  }
}

// The entities are handed out empty: a session reacts to an address, not to the entity's arrival.
void PublishedInterface::publishAddresses(Link const& link) {
  tables_.ipConfig->ipIntfConfigIs(id_);
  tables_.ipStatus->ipIntfStatusIs(id_);
  tables_.ip6Config->intfIs(id_);
  tables_.ip6Status->intfIs(id_);
  for (auto const* const addresses : {&link.addresses4, &link.addresses6}) {
    for (auto const& entry : *addresses) {
      updateAddress(link, entry.first);
    }
  }
}

void PublishedInterface::update(Link const& link, bool routed) {
  using enum Interface::IntfOperStatus;
  tables_.ethernet->intfStatus(id_)->addrIs(link.mac);
  routedIs(routed);
  tables_.status->intfStatus(id_)->operStatusIs(link.up ? up : down);
}

// A routed interface without its L3 configuration would lose its sessions, even for a moment.
void PublishedInterface::routedIs(bool routed) {
  auto const status = tables_.status->intfStatus(id_);
  if (routed) {
    tables_.l3Config->intfConfigIs(id_, tables_.vrf);
    tables_.l3Status->intfStatusIs(id_, tables_.vrf);
    status->forwardingModelIs(Interface::ForwardingModel::routed);
  } else {
    status->forwardingModelIs(Interface::ForwardingModel::bridged);
    tables_.l3Status->intfStatusDel(id_);
    tables_.l3Config->intfConfigDel(id_);
  }
}

void PublishedInterface::updateAddress(Link const& link, Pelix::IpGenAddrWithMask const& address) {
  if (address.address().isV4()) {
    updateAddress4(link, address);
  } else {
    updateAddress6(link, address);
  }
}

// The device's first address is the primary, and all others are secondaries whatever their subnet.
void PublishedInterface::updateAddress4(Link const& link, Pelix::IpGenAddrWithMask const& address) {
  auto const config = tables_.ipConfig->ipIntfConfig(id_);
  auto const status = tables_.ipStatus->ipIntfStatus(id_);
  Link::Addresses const& all = link.addresses4;
  auto const primary = all.empty() ? Pelix::IpAddrWithMask() : asV4(all.begin()->first);
  config->addrWithMaskIs(primary);
  status->activeAddrWithMaskIs(primary);
  for (Pelix::IpAddrWithMask const& changed : {primary, asV4(address)}) {
    if (changed != primary && all.contains(address)) {
      config->secondaryWithMaskIs(changed, true);
      status->activeSecondaryWithMaskIs(changed, true);
    } else {
      config->secondaryWithMaskDel(changed);
      status->activeSecondaryWithMaskDel(changed);
    }
  }
}

void PublishedInterface::updateAddress6(Link const& link, Pelix::IpGenAddrWithMask const& address) {
  Pelix::Ip6AddrWithMask const v6(address.address().v6Addr(), address.len());
  addressIs(*tables_.ip6Status->intf(id_), v6, link.addresses6.get(address));
  addressIs(*tables_.ip6Config->intf(id_), v6, link.addresses6.contains(address));
}

// A zero address withdraws the neighbour.
void PublishedInterface::updateNeighbor(Pelix::IpGenAddr const& address,
                                        Pelix::EthAddr const& mac) {
  Arp::Table::Status& table = *tables_.neighbors;
  Arp::Table::ArpEntry const entry{{tables_.vrfId, id_, address}, mac};
  if (mac.isZero()) {
    neighbors_.erase(address);
    address.isV4() ? table.arpEntryDel(entry.key) : table.neighborEntryDel(entry.key);
  } else {
    neighbors_.insert(address);
    address.isV4() ? table.arpEntryIs(entry) : table.neighborEntryIs(entry);
  }
}

} // namespace Vigild
