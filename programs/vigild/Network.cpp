/*
 * Joins the VRFs and interfaces of the configuration with the devices that the kernel reports, and
 * keeps the packet engine and the aggregates in step. A new configuration arrives through apply(),
 * which withdraws stale entries in all VRFs before it publishes any; a kernel change arrives
 * through a VRF's link handler, which does the same for one device. After a change of engine,
 * reattach() attaches the namespaces again and publishes the devices anew.
 */
#include "vigild/Network.h"

#include <system_error>

#include "orbis/Cell.h"
#include "vigild/Messages.h"

namespace Vigild {

// The default VRF is added while aggregates_ is being initialised, which works only because
// nextVrfId_ and vrfs_ are declared before it. It takes id 0 and is not attached to the engine.
Network::Network(Orbis::EntityManager& em, Engine& engine)
    : em_(em), engine_(engine),
      devices_(em.entityIs<Interface::AllIntfStatusLocalDir>(Cell::path("interface/status/local"))),
      aggregates_(em, engine,
                  addVrf(L3::VrfName::defaultVrf(), Pelix::NamespaceName::defaultNamespace())) {}

void Network::check(Config const& config) {
  std::map<U64, L3::VrfName> owners;
  for (auto const& [vrf, netns] : config.vrfs) {
    // The inode is the key, so two names for one namespace collide: the second emplace adds
    // nothing and yields the VRF that came first, for the error text.
    if (auto const [owner, added] = owners.emplace(namespaceInode(netns), vrf); !added) {
      throw std::runtime_error(fmt::format(
          "the VRFs \"{}\" and \"{}\" are one and the same network namespace", owner->second, vrf));
    }
  }
}

bool Network::wouldRemoveVrf(Config const& config) const {
  return !vrfsGoneFrom(config).empty();
}

std::vector<L3::VrfName> Network::vrfsGoneFrom(Config const& config) const {
  std::vector<L3::VrfName> gone;
  for (auto const& [name, vrf] : vrfs_) {
    auto const wanted = config.vrfs.find(name);
    // A VRF also counts as gone if its namespace was changed in the file or was recreated under
    // the same name. apply() then removes it, and addMissingVrfs() builds it afresh.
    if (wanted == config.vrfs.end() || wanted->second != vrf.netns() || !vrf.current()) {
      gone.push_back(name);
    }
  }
  return gone;
}

// Everything is withdrawn before anything is published, because a name may have moved.
void Network::apply(Config const& config) {
  for (L3::VrfName const& name : vrfsGoneFrom(config)) {
    removeVrf(name);
  }
  addMissingVrfs(config);
  for (auto& [name, vrf] : vrfs_) {
    vrf.interfacesAre(config.interfaces);
  }
  aggregates_.interfacesAre(config.interfaces);
  forEachDevice(&Network::withdrawIfStale);
  // An aggregate enlists its ports when it is published, and the agent must know them by then.
  for (auto& [name, vrf] : vrfs_) {
    for (auto const& [ifIndex, link] : vrf.kernel().links()) {
      vrf.publish(link.name);
    }
  }
  forEachDevice(&Network::publish);
}

void Network::addMissingVrfs(Config const& config) {
  for (auto const& [name, netns] : config.vrfs) {
    // Caught for each VRF, so that one bad namespace does not keep the others out. The failed VRF
    // stays out of vrfs_, and the next apply() tries it again.
    try {
      if (!vrfs_.contains(name)) {
        engine_.attach(netns);
        addVrf(name, netns);
      }
    } catch (std::system_error const& error) {
      Log::VIGILD_VRF_LOST(name, error.what());
    }
  }
}

void Network::reattach() {
  for (auto next = vrfs_.begin(); next != vrfs_.end();) {
    // The iterator moves on before the body runs, because removeVrf() may erase this element.
    auto const& [name, vrf] = *next++;
    aggregates_.forgetLocations(name);
    if (!vrf.current()) {
      Log::VIGILD_VRF_LOST(name, "its network namespace is gone");
      removeVrf(name);
    } else if (!name.isDefault()) {
      engine_.attach(vrf.netns());
    }
  }
  forEachDevice(&Network::publish);
}

PublishedVrf& Network::addVrf(L3::VrfName const& name, Pelix::NamespaceName const& netns) {
  auto const onLink = [this](PublishedVrf& vrf, Zem::String8 const& device) {
    withdrawIfStale(vrf, device);
    publish(vrf, device);
  };
  return vrfs_.try_emplace(name, em_, name, nextVrfId_++, netns, onLink).first->second;
}

// The name is taken by value, since reattach() passes a reference to the very key that the erase
// destroys. The namespace is copied for the same reason. The engine is detached last, after the
// VRF's destructor has withdrawn its interfaces.
void Network::removeVrf(L3::VrfName name) {
  Pelix::NamespaceName const netns = vrfs_.at(name).netns();
  vrfs_.erase(name);
  aggregates_.forgetLocations(name);
  engine_.detach(netns);
}

void Network::withdrawIfStale(PublishedVrf& vrf, Zem::String8 const& device) {
  // Only devices of the default VRF are enlisted as ports, so only those are released, and that
  // happens before the interface may go.
  if (vrf.name().isDefault()) {
    aggregates_.release(device);
  }
  vrf.withdrawIfStale(device);
}

void Network::publish(PublishedVrf& vrf, Zem::String8 const& device) {
  vrf.publish(device);
  if (vrf.name().isDefault()) {
    aggregates_.enlist(device);
  } else {
    aggregates_.locate(vrf, device);
  }
}

void Network::forEachDevice(void (Network::*step)(PublishedVrf&, Zem::String8 const&)) {
  for (auto& [name, vrf] : vrfs_) {
    for (auto const& [ifIndex, link] : vrf.kernel().links()) {
      (this->*step)(vrf, link.name);
    }
  }
}

// A neighbour that is known is left alone: soliciting would strip a static entry of its permanence.
void Network::resolve(Pelix::IntfId const& intf, Pelix::IpGenAddr const& neighbor) {
  Interface::IntfStatusLocal const device = devices_->intfStatusLocal(intf);
  for (auto& [name, vrf] : vrfs_) {
    if (Link const* const link =
            vrf.netns() == device.netNsName ? vrf.kernel().link(device.deviceName) : nullptr) {
      if (!link->neighbors.contains(neighbor) && link->up) {
        vrf.kernel().solicit(*link, neighbor);
      }
    }
  }
}

} // namespace Vigild
