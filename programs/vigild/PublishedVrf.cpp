/*
 * Publishes one network namespace as a VRF and decides which of its devices are interfaces, and
 * under which id. interfacesAre() only records what the file says; withdrawIfStale() and then
 * publish() bring a device into line with it. Changes of addresses and neighbours come from the
 * kernel observer and go straight to the published interface, if there is one.
 */
#include "vigild/PublishedVrf.h"

#include <system_error>

#include "orbis/Cell.h"
#include "pelix/Namespace.h"

namespace Vigild {

U64 namespaceInode(Pelix::NamespaceName const& netns) {
  auto const identity = Pelix::namespaceIdentity(netns);
  if (!identity) {
    throw std::system_error(errno, std::generic_category(),
                            fmt::format("cannot enter the network namespace \"{}\"", netns));
  }
  return *identity;
}

// inode_ is initialised first, so a namespace that cannot be entered throws before anything is
// published. The observer is set last, when all that its callbacks use is in place.
PublishedVrf::PublishedVrf(Orbis::EntityManager& em, L3::VrfName const& name, U32 id,
                           Pelix::NamespaceName const& netns, LinkHandler onLink)
    : inode_(namespaceInode(netns)), kernel_(netns), tables_(em, name, id, netns),
      ids_(em.entityIs<Vrf::VrfIdMap::Status>("vrf/vrfIdMapStatus")),
      global_(em.entityIs<Ip::AllVrfStatusGlobal>("ip/vrf/status/global")),
      local_(em.entityIs<Ip::AllVrfStatusLocal>(Cell::path("ip/vrf/status/local"))),
      onLink_(std::move(onLink)) {
  ids_->vrfIdToNameIs(id, name);
  global_->vrfIs(name, true);
  // The agent watches only this one, and expects the others to be there when it turns active.
  auto const status = local_->vrfIs(name);
  status->networkNamespaceIs(netns);
  status->stateIs(Ip::VrfState::active);
  kernel_.observerIs(this);
}

PublishedVrf::~PublishedVrf() {
  // The interfaces go explicitly and first: their destructors write to the tables, and the VRF
  // must still exist while they do.
  interfaces_.clear();
  local_->vrf(name())->stateIs(Ip::VrfState::deleting);
  local_->vrfDel(name());
  global_->vrfDel(name());
  ids_->vrfIdToNameDel(tables_.vrfId);
}

bool PublishedVrf::current() const {
  try {
    // The name alone proves nothing: if the namespace was deleted and another created under its
    // name, the inode differs from the one stored at construction.
    return namespaceInode(netns()) == inode_;
  } catch (std::system_error const&) {
    return false;
  }
}

void PublishedVrf::interfacesAre(Config::Interfaces const& interfaces) {
  namedDevices_.clear();
  takenNames_.clear();
  for (auto const& [id, intf] : interfaces) {
    if (intf.binding.vrf == name()) {
      namedDevices_[intf.binding.device] = {id, intf.binding.routed};
    }
    // The default VRF collects the ids of all interfaces in the file, including those bound to
    // other VRFs, because it publishes unnamed devices under their own names and must not reuse an
    // id.
    if (name().isDefault()) {
      takenNames_.insert(id.stringValue());
    }
  }
}

Pelix::IntfId PublishedVrf::interfaceOf(Zem::String8 const& device) const {
  if (auto const named = namedDevices_.find(device); named != namedDevices_.end()) {
    return named->second.id;
  }
  if (!name().isDefault()) {
    return {};
  }
  // No name in the file has a slash.
  return Pelix::IntfId(takenNames_.contains(device) ? "default/" + device : device);
}

void PublishedVrf::withdrawIfStale(Zem::String8 const& device) {
  Link const* const link = kernel_.link(device);
  PublishedInterface const* const intf = link != nullptr ? published(*link) : nullptr;
  // An interface is stale if its device has gone, if a device with another index has taken the
  // name, or if the file now gives it another id. Erasing a device that was not published does
  // nothing.
  if (intf == nullptr || intf->id() != interfaceOf(device)) {
    interfaces_.erase(device);
  }
}

void PublishedVrf::publish(Zem::String8 const& device) {
  Link const* const link = kernel_.link(device);
  Pelix::IntfId const id = interfaceOf(device);
  if (link == nullptr || id.empty()) {
    return;
  }
  auto const named = namedDevices_.find(device);
  bool const routed = named == namedDevices_.end() || named->second.routed;
  // An interface that exists is only updated and keeps its id and index, so withdrawIfStale() has
  // to run first. A device that the file does not name is routed.
  interfaces_.try_emplace(device, tables_, id, *link, routed).first->second.update(*link, routed);
}

void PublishedVrf::onAddress(Link const& link, Pelix::IpGenAddrWithMask const& address) {
  if (PublishedInterface* const intf = published(link)) {
    intf->updateAddress(link, address);
  }
}

void PublishedVrf::onNeighbor(Link const& link, Pelix::IpGenAddr const& address) {
  if (PublishedInterface* const intf = published(link)) {
    intf->updateNeighbor(address, link.neighbors.get(address));
  }
}

PublishedInterface* PublishedVrf::published(Link const& link) {
  auto const found = interfaces_.find(link.name);
  return found != interfaces_.end() && found->second.ifIndex() == link.ifIndex ? &found->second
                                                                               : nullptr;
}

} // namespace Vigild
