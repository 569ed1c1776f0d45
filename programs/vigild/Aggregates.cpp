/*
 * Matches the configured aggregates with the kernel's links, by the name of the bond or bridge. It
 * publishes ports by comparing what was remembered in `ports_` with what the kernel shows now, so
 * a device is released first and enlisted after. Each aggregate also remembers what the engine was
 * last told, and `tell` sends only the difference.
 */
#include "vigild/Aggregates.h"

namespace Vigild {
namespace {

// RFC 7130 section 2.3.
constexpr Bfd::BfdPktInfo microBfdFrames{.ethAddr = {0x01, 0x00, 0x5E, 0x90, 0x00, 0x01}};

U32 ifIndexOf(Link const* link) {
  return link != nullptr ? link->ifIndex : 0;
}

} // namespace

Aggregates::Aggregates(Orbis::EntityManager& em, Engine& engine, PublishedVrf& home)
    : engine_(engine), home_(home), published_(em.entityIs<Bfd::ConfigBfdLag>("bfd/config/lag")) {}

void Aggregates::interfacesAre(Config::Interfaces const& interfaces) {
  for (auto const& [id, aggregate] : aggregates_) {
    auto const wanted = interfaces.find(id);
    if (wanted == interfaces.end() || !aggregate->is(wanted->second.binding)) {
      tell(*aggregate, {});
      byMaster_.erase(aggregate->binding.aggregate);
      aggregates_.take(id);
    }
  }
  // New aggregates are added only after all stale ones are gone, so a bond's name can pass from
  // one interface to another.
  for (auto const& [id, intf] : interfaces) {
    if (!intf.binding.aggregate.empty() && !aggregates_.contains(id)) {
      auto const added = byMaster_.emplace(intf.binding.aggregate, Aggregate{id, intf.binding});
      aggregates_.put(id, &added.first->second);
      published_->bfdLagConfigIs(id)->bfdPktInfoIs(microBfdFrames);
    }
  }
  // An interface whose binding merely changed was dropped and added again above, so its published
  // entry survives.
  for (auto const& entry : published_->bfdLagConfig()) {
    if (!aggregates_.contains(entry.first)) {
      published_->bfdLagConfigDel(entry.first);
    }
  }
}

std::optional<Aggregates::Port> Aggregates::portOf(Zem::String8 const& device) const {
  Link const* const link = home_.kernel().link(device);
  Link const* const master = link != nullptr ? home_.kernel().link(link->master) : nullptr;
  auto const found = master != nullptr ? byMaster_.find(master->name) : byMaster_.end();
  if (found == byMaster_.end()) {
    return std::nullopt;
  }
  return Port{home_.interfaceOf(device), link->ifIndex, found->second.id};
}

void Aggregates::release(Zem::String8 const& device) {
  auto const found = ports_.find(device);
  if (found == ports_.end()) {
    return;
  }
  Port const port = found->second;
  bool const leaves = portOf(device) != port;
  auto const lag = published_->bfdLagConfig(port.aggregate);
  // If the port does not leave, portOf has just found its link, so the pointer is not null here.
  if (lag && (leaves || !home_.kernel().link(device)->up)) {
    lag->memberPortDel(port.id);
  }
  if (lag && leaves) {
    lag->bfdReqPortDel(port.id);
  }
  if (leaves) {
    ports_.erase(device);
  }
}

void Aggregates::enlist(Zem::String8 const& device) {
  if (auto const aggregate = byMaster_.find(device); aggregate != byMaster_.end()) {
    followMaster(aggregate->second);
  }
  if (auto const port = portOf(device)) {
    ports_[device] = *port;
    auto const lag = published_->bfdLagConfig(port->aggregate);
    lag->bfdReqPortIs(port->id, true);
    if (home_.kernel().link(device)->up) {
      lag->memberPortIs(port->id, true);
    }
  }
}

// A master can come or go with its ports in place, by being renamed; they say nothing of it.
void Aggregates::followMaster(Aggregate& aggregate) {
  U32 const master = ifIndexOf(home_.kernel().link(aggregate.binding.aggregate));
  U32 const former = std::exchange(aggregate.master, master);
  if (master == former) {
    return;
  }
  // The location is the same, but `tell` puts the new master into it.
  tell(aggregate, aggregate.told);
  for (auto const& [ifIndex, link] : home_.kernel().links()) {
    // Either index is 0 while the device is absent, and a link without a master must not match
    // that.
    if (link.master != 0 && (link.master == master || link.master == former)) {
      release(link.name);
      enlist(link.name);
    }
  }
}

void Aggregates::locate(PublishedVrf& vrf, Zem::String8 const& device) {
  if (Aggregate* const aggregate = aggregates_.get(vrf.interfaceOf(device))) {
    tell(*aggregate, {vrf.netns(), ifIndexOf(vrf.kernel().link(device))});
  }
}

void Aggregates::forgetLocations(L3::VrfName const& vrf) {
  for (auto& [master, aggregate] : byMaster_) {
    // Nothing is sent. With `told` empty, the next `tell` takes the location for new and sends it
    // in full.
    if (aggregate.binding.vrf == vrf) {
      aggregate.told = {};
    }
  }
}

void Aggregates::tell(Aggregate& aggregate, Location location) {
  // An aggregate whose device is absent counts as having no master, which withdraws it below. If
  // the master goes from 7 to 9 with the device at index 3, the engine hears 7 with 0 and then 9
  // with 3.
  location.master = location.ifIndex != 0 ? aggregate.master : 0;
  Location const former = std::exchange(aggregate.told, location);
  if (former.master != 0 && former.master != location.master) {
    engine_.aggregateIs(former.master, former.netns, 0);
  }
  if (location.master != 0 && location != former) {
    engine_.aggregateIs(location.master, location.netns, location.ifIndex);
  }
}

} // namespace Vigild
