/*
 * Publishes the next hops to be monitored for one VRF: those of configured peers whose interface
 * has a per-link mode. Construction clears what is published and builds it up again from all
 * peers. After that, a change to a peer's configuration or to an interface's mode leads to
 * handlePeer, which compares the wanted state with the published one and writes only a difference.
 * The decision is worked out afresh each time from configuration and mode, so the order of events
 * does not matter. Destruction withdraws everything.
 */
#include "demux/ArpSm.h"

#include <algorithm>

#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilArpSm");

namespace Vigil {

void ArpSm::ZemStatusIntf::react(Change const& change) {
  change.on(Bfd::StatusIntf::perLinkAttr, &Self::handlePerlink);
}

void ArpSm::ZemConfigPeer::react(Change const& change) {
  change.on(Bfd::ConfigPeer::peerConfigAttr, &Self::handlePeer);
}

ArpSm::ArpSm(L3::VrfName vrfName, Zem::Ptr<Bfd::StatusIntf const> const& statusIntf,
             Zem::Ptr<Bfd::ConfigPeer const> const& configPeer,
             Zem::Ptr<NexthopStatus> nexthopStatus)
    : vrfName_(vrfName), statusIntf_(this, statusIntf), configPeer_(this, configPeer),
      nexthopStatus_(std::move(nexthopStatus)) {
  handleInitialized();
}

ArpSm::~ArpSm() {
  handleDestruction();
}

// Clearing comes first because an entry found here may belong to a peer that is no longer
// configured. The walk below would not visit that peer, and so would not withdraw the entry.
void ArpSm::handleInitialized() {
  ZEM_TRACE_CALL(8);
  for (auto const& [entry, monitored] : nexthopStatus_->nextHop()) {
    ZEM_TRACE(9, "Init. nexthop peer remove: {}", entry);
    nexthopStatus_->nextHopDel(entry);
  }
  for (auto const& [peer, config] : configPeer_->peerConfig()) {
    handlePeer(peer);
  }
}

void ArpSm::handleDestruction() {
  ZEM_TRACE_CALL(8);
  ZEM_TRACE(9, "Destructor. All nexthop peer delete.");
  nexthopStatus_->nextHopDelAll();
}

void ArpSm::handlePerlink(Pelix::IntfId intf) {
  ZEM_TRACE_CALL(8, " for {}", intf);
  for (auto const& [peer, config] : configPeer_->peerConfig()) {
    if (peer.intf == intf) {
      handlePeer(peer);
    }
  }
}

// Serves arrival, removal and change of mode alike, since nextHopWanted checks whether the peer is
// still configured.
void ArpSm::handlePeer(Bfd::Peer const& peer) {
  ZEM_TRACE_CALL(8, " for {}", peer);
  // An entry holds only address and interface, so a peer of another VRF could otherwise add or
  // withdraw an entry that belongs to this one.
  if (peer.vrf != vrfName_) {
    return;
  }
  Arp::MonitoredNexthop::Entry const entry{peer.ip, peer.intf};
  bool const wanted = nextHopWanted(peer);
  if (wanted == nexthopStatus_->nextHop(entry)) {
    return;
  }
  if (wanted) {
    ZEM_TRACE(9, " nexthop peer add: {}", peer);
    nexthopStatus_->nextHopIs(entry, true);
  } else {
    ZEM_TRACE(9, " nexthop peer remove: {}", peer);
    nexthopStatus_->nextHopDel(entry);
  }
}

// A next hop has no session type, so peers that differ in nothing else share it.
bool ArpSm::nextHopWanted(Bfd::Peer const& peer) const {
  using enum Bfd::SessionType;
  // If a normal and a vxlan peer share address, VRF and interface, removing the vxlan one still
  // finds the normal one, and the entry stays. A session type missing from the array below would
  // not keep a next hop.
  auto const configured = [&](Bfd::SessionType type) {
    return configPeer_->peerConfig().contains({peer.ip, peer.vrf, peer.intf, type});
  };
  return statusIntf_->perLink(peer.intf) != Bfd::PerlinkMode::none &&
         std::ranges::any_of(std::array{normal, perLink, vxlan, perLinkRfc7130}, configured);
}

Zem::Ptr<ArpSm> arpSmFactory(L3::VrfName vrfName, Zem::Ptr<Bfd::StatusIntf const> const& statusIntf,
                             Zem::Ptr<Bfd::ConfigPeer const> const& configPeer,
                             Zem::Ptr<ArpSm::NexthopStatus> const& nexthopStatus) {
  return ArpSm::ArpSmIs(vrfName, statusIntf, configPeer, nexthopStatus);
}

} // namespace Vigil
