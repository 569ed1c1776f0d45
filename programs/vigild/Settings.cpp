/*
 * Writes the configuration into the entities that the agent reads its settings from: global
 * values, per-interface settings, and ACLs with the places they apply to. publishSettings() looks
 * up each entity and hands it to a helper, which sets what the configuration holds and removes or
 * resets what it no longer mentions. The order of writes within the helpers matters, because the
 * entities pass through each intermediate state.
 */
#include "vigild/Settings.h"

#include "state/BfdConfig.h"
#include "state/Bridging.h"
#include "zem/Trace.h"

namespace Vigild {
namespace {

void publishGlobal(Bfd::ConfigGlobal& published, Config const& config) {
  published.bfdSlowTimerIs(config.global.slowTimer);
  published.bfdAdminDownIs(config.global.adminDown);
  published.localAddrV4Is(config.global.localAddress.v4);
  published.localAddrV6Is(config.global.localAddress.v6);
  published.debugSeqNumIs(config.debug.sequenceNumbers);
  published.debugLevelIs(config.debug.engineLevel);
}

// The agent grants RFC 7130 only to an interface that has a neighbour entry, even an empty one.
void publishPerLink(Bfd::ConfigIntf& published, Pelix::IntfId const& id,
                    Config::Interface const& intf) {
  // The neighbour entry is written before the mode turns to RFC 7130 and deleted only after the
  // mode has left it, so the mode is never published without its neighbour.
  if (intf.perLink == Bfd::PerlinkMode::rfc7130) {
    auto const neighbor = published.neighborAddrIntfConfigIs(id);
    neighbor->neighborAddrV4Is(intf.neighbor.v4);
    neighbor->neighborAddrV6Is(intf.neighbor.v6);
  }
  if (intf.perLink == Bfd::PerlinkMode::none) {
    published.perLinkDel(id);
  } else {
    published.perLinkIs(id, intf.perLink);
  }
  if (intf.perLink != Bfd::PerlinkMode::rfc7130) {
    published.neighborAddrIntfConfigDel(id);
  }
}

void publishInterface(Bfd::ConfigIntf& published, Pelix::IntfId const& id,
                      Config::Interface const& intf) {
  if (intf.echo) {
    published.echoOnIs(id, true);
  } else {
    published.echoOnDel(id);
  }
  publishPerLink(published, id, intf);
}

// No session passes through intervals that neither the old file nor the new one gives it.
void publishIntervals(Bfd::ConfigIntf& published, Config const& config) {
  for (auto const& [id, intf] : config.interfaces) {
    if (intf.intervals) {
      published.intfConfigIs(id, *intf.intervals)->cfgIs(*intf.intervals);
    }
  }
  published.globalCfgIs(config.global.intervals);
  for (auto const& entry : published.intfConfig()) {
    auto const intf = config.interfaces.find(entry.first);
    if (intf == config.interfaces.end() || !intf->second.intervals) {
      published.intfConfigDel(entry.first);
    }
  }
}

void publishInterfaces(Bfd::ConfigIntf& published, Config const& config) {
  publishIntervals(published, config);
  for (auto const& [id, intf] : config.interfaces) {
    publishInterface(published, id, intf);
  }
  // An interface that has left the file is published once more with a default Interface. Both
  // collections are searched, as it may be in either one. Its neighbour entry needs no search of
  // its own, since an RFC 7130 interface is also in perLink().
  auto const resetDropped = [&](auto const& collection) {
    for (auto const& entry : collection) {
      if (!config.interfaces.contains(entry.first)) {
        publishInterface(published, entry.first, {});
      }
    }
  };
  resetDropped(published.echoOn());
  resetDropped(published.perLink());
}

// A list that is about to be replaced is taken off first: its new rules are not meant for that VRF.
void publishAcls(Acl::Config& lists, Acl::ServiceAclTypeVrfMap& places, Config const& config) {
  for (auto const& [place, name] : places.aclName()) {
    auto const wanted = config.serviceAcls.find(place);
    if (wanted == config.serviceAcls.end() || wanted->second != name) {
      places.aclNameDel(place);
    }
  }
  for (auto const& entry : lists.acl()) {
    if (!config.acls.contains(entry.first)) {
      lists.aclDel(entry.first);
    }
  }
  for (auto const& [name, rules] : config.acls) {
    lists.aclIs(name, rules);
  }
  for (auto const& [place, name] : config.serviceAcls) {
    places.aclNameIs(place, name);
  }
}

} // namespace

void publishSettings(Orbis::EntityManager& em, Config const& config) {
  // Set first, so that the new trace levels already hold for the publishing below.
  Zem::traceLevelsIs(config.debug.trace);
  em.entityIs<Bridging::HwCapabilities>("bridging/hwcapabilities")->rfc7130SupportedIs(true);
  publishGlobal(*em.entityIs<Bfd::ConfigGlobal>("bfd/config/global"), config);
  publishInterfaces(*em.entityIs<Bfd::ConfigIntf>("bfd/config/intf"), config);
  publishAcls(*em.entityIs<Acl::Config>("acl/config"),
              *em.entityIs<Acl::ServiceAclTypeVrfMap>("bfd/config/serviceAclConfig"), config);
}

} // namespace Vigild
