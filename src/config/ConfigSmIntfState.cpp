// How peers follow their interface: its link state, its forwarding model and its VRF.
#include "config/ConfigSm.h"

#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilConfigSm");

namespace Vigil {

void ConfigSm::IntfStateSm::react(Change const& change) {
  change.on(Interface::IntfStatus::operStatusAttr, [this] { handleIntfStatus(); });
  change.on(Interface::IntfStatus::forwardingModelAttr, [this] { handleForwardingModel(); });
}

// handleIntfVrf runs handlePeer for the interface's peers, which retires those whose VRF no longer
// matches and refreshes those that now do.
void ConfigSm::ZemL3IntfConfig::react(Change const& change) {
  change.on(L3::Intf::Config::vrfAttr, [this] { owner().handleIntfVrf(get()->intfId()); });
}

// handlePerlink calls this after it has rebuilt the statuses under the new mode. Take an aggregate
// that is down and goes from rfc7130 to none: the modes differ, handleIntfStatus runs, and since
// the link is not up the peers are deleted. An unchanged mode does nothing.
void ConfigSm::IntfStateSm::perLinkIs(Bfd::PerlinkMode mode) {
  if (std::exchange(perLink_, mode) != mode) {
    handleIntfStatus();
  }
}

void ConfigSm::IntfStateSm::handleIntfStatus() {
  ConfigSm& configSm = owner();
  if (!configSm.initialized_) {
    return;
  }
  auto const intf = get()->intfId();
  // Read afresh, so that a later perLinkIs with the same mode sees no difference and does not
  // repeat the work.
  perLink_ = configSm.statusIntf_->perLink(intf);
  ZEM_TRACE_CALL(9, " Intf : {} operStatus : {} perlink : {}", intf, get()->operStatus(), perLink_);
  // Matters for the rfc7130 case only: intfUp is already false without a status, but the mode
  // alone would keep creating peers for an interface that is gone.
  bool const exists = configSm.allIntfStatusDir_->intfStatus().contains(intf);
  // An RFC 7130 aggregate that is down needs its sessions in order to come up again.
  if (exists && (configSm.intfUp(intf) || perLink_ == Bfd::PerlinkMode::rfc7130)) {
    configSm.createIntfPeers(intf);
  } else {
    configSm.deleteIntfPeers(intf);
  }
}

// intfServesVrf depends on the model as well as on the VRF. A peer outside the default VRF, for
// example, has to go when its interface stops being routed.
void ConfigSm::IntfStateSm::handleForwardingModel() {
  ZEM_TRACE_CALL(8, " for {}", get()->intfId());
  owner().handleIntfVrf(get()->intfId());
}

// Without AdminDown: the link has failed, and could not carry it anyway.
void ConfigSm::deleteIntfPeers(Pelix::IntfId intf) {
  // A copy is needed, because delPeerStatusInfo removes peers from the very list this is read
  // from, and drops the list once it is empty.
  auto const peers = peersWithStatus(intf);
  if (peers.empty()) {
    ZEM_TRACE(9, " no sessions for interface, nothing to delete");
  }
  for (auto const& peer : peers) {
    // A tunnel can be Up while its interface is down, and a restart must not end it.
    if (takingOver_ && peer.type == Bfd::SessionType::vxlan) {
      continue;
    }
    ZEM_TRACE(9, " deleting {}", peer);
    delPeerStatusInfo(peer);
  }
}

void ConfigSm::createIntfPeers(Pelix::IntfId intf) {
  auto const peers = configuredPeers(intf);
  if (peers.empty()) {
    ZEM_TRACE(9, " no sessions for interface, nothing to create");
  }
  for (auto const& peer : peers) {
    ZEM_TRACE(9, " potentially creating peerStatus for {}", peer);
    handlePeer(peer);
  }
}

void ConfigSm::handleIntfVrf() {
  ZEM_TRACE_CALL(8, " : {}", initialized_);
  for (auto const& [intf, peers] : configPeer_->intfToPeerConfigMap()) {
    handleIntfVrf(intf);
  }
}

// Members are passed over because handlePeer does not check the VRF of a member, so a change here
// could not alter its outcome.
void ConfigSm::handleIntfVrf(Pelix::IntfId intf) {
  ZEM_TRACE_CALL(8, " for {}", intf);
  if (intf.empty()) {
    return;
  }
  // No entry is not the end: the interface may still have tunnel peers, which configuredPeers
  // takes from tunnelPeers_.
  if (!configPeer_->intfToPeerConfigMap(intf)) {
    ZEM_TRACE(9, " no intfToPeerConfigMap entry for intf {}", intf);
  }
  for (auto const& peer : configuredPeers(intf)) {
    if (!peer.isMember()) {
      handlePeer(peer);
    }
  }
}

void ConfigSm::handleL3IntfConfig() {
  ZEM_TRACE_CALL(8, " : {}", initialized_);
  for (auto const& [intf, peers] : configPeer_->intfToPeerConfigMap()) {
    handleL3IntfConfig(intf);
  }
}

// The VRF is watched only on interfaces that have peers.
void ConfigSm::handleL3IntfConfig(Pelix::IntfId intf) {
  ZEM_TRACE_CALL(8, " for {}", intf);
  if (!configPeer_->intfToPeerConfigMap(intf) && !tunnelPeers_.contains(intf)) {
    l3IntfConfig_.del(intf);
  } else if (l3IntfConfig_.is(intf, this, l3IntfConfigDir_->intfConfig(intf))) {
    handleIntfVrf(intf);
  }
}

// An interface must not keep an empty set, since handleL3IntfConfig takes the mere presence of a
// key as a reason to watch. When the last tunnel goes, the set shrinks from one to none, the key
// is erased, and the watcher is dropped unless other peers are configured there. The call
// therefore comes after the index is settled.
void ConfigSm::indexTunnelPeer(Bfd::Peer const& peer, bool configured) {
  auto& peers = tunnelPeers_[peer.intf];
  if (configured) {
    peers.insert(peer);
  } else {
    peers.erase(peer);
  }
  if (peers.empty()) {
    tunnelPeers_.erase(peer.intf);
  }
  handleL3IntfConfig(peer.intf);
}

// Joins the two sources of requests, the per-interface peer lists and the tunnel index. Callers
// get a copy, so they can change statuses while they walk it.
std::vector<Bfd::Peer> ConfigSm::configuredPeers(Pelix::IntfId intf) const {
  std::vector<Bfd::Peer> peers;
  if (auto const map = configPeer_->intfToPeerConfigMap(intf)) {
    for (auto const& [peer, config] : map->peerList()) {
      peers.push_back(peer);
    }
  }
  if (auto const tunnels = tunnelPeers_.find(intf); tunnels != tunnelPeers_.end()) {
    peers.insert(peers.end(), tunnels->second.begin(), tunnels->second.end());
  }
  return peers;
}

} // namespace Vigil
