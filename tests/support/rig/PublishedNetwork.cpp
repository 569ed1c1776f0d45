/*
 * Brings the tables that an agent reads into line with a switch's devices, VRFs and aggregates.
 * Each update compares the switch's present state with what was published before: it first takes
 * away what has gone, then adds or changes the rest. What was published is remembered in vrfs_ and
 * devices_, and an interface is built from the tables of its VRF, so the steps depend on their
 * order.
 */
#include "support/rig/PublishedNetwork.h"

#include "engine/BfdPkt.h"
#include "orbis/Cell.h"
#include "support/rig/Switch.h"

namespace Testing {

PublishedNetwork::PublishedNetwork(Orbis::EntityManager& em, Supervisor& supervisor)
    : em_(em), supervisor_(supervisor),
      vrfIds_(em.entityIs<Vrf::VrfIdMap::Status>("vrf/vrfIdMapStatus")),
      globalVrfs_(em.entityIs<Ip::AllVrfStatusGlobal>("ip/vrf/status/global")),
      localVrfs_(em.entityIs<Ip::AllVrfStatusLocal>(Cell::path("ip/vrf/status/local"))),
      aggregates_(em.entityIs<Bfd::ConfigBfdLag>("bfd/config/lag")) {}

// Devices go before the VRFs that hold them, VRFs come before publish() looks them up with at(),
// and aggregates exist before enlistPorts() searches for them. A device that find() does not
// return is passed over, since withdrawDevices() has just dropped it by the same test.
void PublishedNetwork::update(Switch const& owner) {
  releasePorts(owner);
  withdrawDevices(owner);
  removeVrfs(owner);
  addVrfs(owner);
  publishAggregates(owner);
  for (auto const& [name, device] : owner.devices()) {
    if (owner.find(name) != nullptr) {
      publish(device, owner.hasCarrier(device));
    }
  }
  enlistPorts(owner);
}

void PublishedNetwork::releasePorts(Switch const& owner) {
  for (auto const& [id, aggregate] : aggregates_->bfdLagConfig()) {
    for (auto const& entry : aggregate->bfdReqPort()) {
      Device const* const port = owner.find(entry.first.stringValue());
      // A port that is gone or has another master leaves the aggregate altogether. One that is
      // only down, or no member at present, stays requested and loses just its member entry.
      bool const leaves = port == nullptr || port->master != id.stringValue();
      if (leaves || !port->up || !port->member) {
        aggregate->memberPortDel(entry.first);
      }
      if (leaves) {
        aggregate->bfdReqPortDel(entry.first);
      }
    }
  }
}

void PublishedNetwork::withdrawDevices(Switch const& owner) {
  std::erase_if(devices_, [&](auto const& entry) {
    Device const* const device = owner.find(entry.first);
    // A device with a new VRF or index counts as another device: its entry goes here and publish()
    // builds a fresh one. The index compared is the supervisor's own, so device index 3 is 1003 in
    // cell 2.
    return device == nullptr || device->vrf != entry.second.vrf ||
           supervisor_.ifIndexOf(*device) != entry.second.link.ifIndex;
  });
}

void PublishedNetwork::removeVrfs(Switch const& owner) {
  std::erase_if(vrfs_, [&](auto const& entry) {
    Vigild::InterfaceTables const& tables = entry.second;
    if (owner.config.vrfs.contains(tables.vrf)) {
      return false;
    }
    // The state turns to deleting while the entry can still be looked up.
    localVrfs_->vrf(tables.vrf)->stateIs(Ip::VrfState::deleting);
    localVrfs_->vrfDel(tables.vrf);
    globalVrfs_->vrfDel(tables.vrf);
    // The id is not given out again, because nextVrfId_ only grows. A VRF that is removed and
    // added again gets a new one.
    vrfIds_->vrfIdToNameDel(tables.vrfId);
    return true;
  });
}

void PublishedNetwork::addVrfs(Switch const& owner) {
  std::vector<std::string> namespaces;
  for (auto const& [vrf, netns] : owner.config.vrfs) {
    namespaces.push_back(netns.stringValue());
  }
  // The engine gets the full list at each update, not the difference, and gets it before a new VRF
  // is declared active.
  supervisor_.engine.serveOnly(namespaces);
  for (auto const& [vrf, netns] : owner.config.vrfs) {
    // For a known VRF try_emplace() does nothing and no id is used up. Two VRFs at the first
    // update get 0 and 1, and the tables and the id map agree because the counter moves only after
    // both have read it.
    if (vrfs_.try_emplace(vrf.stringValue(), em_, vrf, nextVrfId_, netns).second) {
      vrfIds_->vrfIdToNameIs(nextVrfId_++, vrf);
      globalVrfs_->vrfIs(vrf, true);
      auto const status = localVrfs_->vrfIs(vrf);
      status->networkNamespaceIs(netns);
      status->stateIs(Ip::VrfState::active);
    }
  }
}

void PublishedNetwork::publishAggregates(Switch const& owner) {
  for (auto const& [name, device] : owner.devices()) {
    if (device.aggregate) {
      aggregates_->bfdLagConfigIs(Pelix::IntfId(name))
          ->bfdPktInfoIs({.ethAddr = Vigil::ethAddrRfc7130});
    }
  }
  // The second pass drops entries whose device has gone or is no aggregate.
  for (auto const& entry : aggregates_->bfdLagConfig()) {
    auto const device = owner.devices().find(entry.first.stringValue());
    if (device == owner.devices().end() || !device->second.aggregate) {
      aggregates_->bfdLagConfigDel(entry.first);
    }
  }
}

void PublishedNetwork::publish(Device const& device, bool up) {
  // The first call creates an entry without an interface, so the two update steps fill the link
  // silently and the interface is then built from a complete link. Later calls announce each
  // changed address and neighbour before the link itself is updated.
  Published& published = devices_[device.name];
  published.vrf = device.vrf;
  published.link.name = device.name;
  published.link.ifIndex = supervisor_.ifIndexOf(device);
  published.link.mac = device.mac;
  published.link.up = up;
  updateAddresses(published, device);
  updateNeighbours(published, device);
  if (published.interface) {
    published.interface->update(published.link, device.routed);
  } else {
    published.interface.emplace(vrfs_.at(device.vrf), Pelix::IntfId(device.name), published.link,
                                device.routed);
  }
}

void PublishedNetwork::updateAddresses(Published& published, Device const& device) {
  Vigild::Link& link = published.link;
  auto const announce = [&](Pelix::IpGenAddrWithMask const& address) {
    if (published.interface) {
      published.interface->updateAddress(link, address);
    }
  };
  // New addresses are added before old ones are taken, and the link is changed before each
  // announcement, which passes that link on.
  for (auto const& address : device.addresses) {
    if (link.addresses(address.address().af()).put(address, true)) {
      announce(address);
    }
  }
  for (auto* const addresses : {&link.addresses4, &link.addresses6}) {
    for (auto const& entry : *addresses) {
      if (std::ranges::count(device.addresses, entry.first) == 0) {
        addresses->take(entry.first);
        announce(entry.first);
      }
    }
  }
}

void PublishedNetwork::updateNeighbours(Published& published, Device const& device) {
  auto& known = published.link.neighbors;
  auto const announce = [&](Pelix::IpGenAddr const& address) {
    if (published.interface) {
      // This reads the table after the change, so one call serves both a new entry and a removed
      // one.
      published.interface->updateNeighbor(address, known.get(address));
    }
  };
  for (auto const& [address, mac] : device.neighbours) {
    if (known.put(address, mac)) {
      announce(address);
    }
  }
  for (auto const& entry : known) {
    if (!device.neighbours.contains(entry.first)) {
      known.take(entry.first);
      announce(entry.first);
    }
  }
}

void PublishedNetwork::enlistPorts(Switch const& owner) {
  for (auto const& [name, port] : owner.devices()) {
    if (auto const aggregate = aggregates_->bfdLagConfig(Pelix::IntfId(port.master))) {
      aggregate->bfdReqPortIs(Pelix::IntfId(name), true);
      // The same test as in releasePorts(): a port that is down is requested but is no member.
      if (port.up && port.member) {
        aggregate->memberPortIs(Pelix::IntfId(name), true);
      }
    }
  }
}

} // namespace Testing
