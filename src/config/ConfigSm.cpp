// What the configuration machine watches, and how it takes over the records that it finds.
#include "config/ConfigSm.h"

#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilConfigSm");

namespace Vigil {

void ConfigSm::ZemConfigPeer::react(Change const& change) {
  change.on(Bfd::ConfigPeer::peerConfigAttr, &Self::handlePeer, &Self::watchPeerConfig);
  change.on(Bfd::ConfigPeer::intfToPeerConfigMapAttr,
            [this](Pelix::IntfId intf) { owner().handleL3IntfConfig(intf); });
}

void ConfigSm::ZemConfigIntf::react(Change const& change) {
  auto const perlinkRequest = [this](Pelix::IntfId intf) { owner().handlePerlinkRequest(intf); };
  change.on(Bfd::ConfigIntf::globalCfgAttr, &Self::handleGlobalCfg);
  change.on(Bfd::ConfigIntf::intfConfigAttr, &Self::watchIntfConfig);
  change.on(Bfd::ConfigIntf::echoOnAttr, &Self::handleEchoOn);
  change.on(Bfd::ConfigIntf::perLinkAttr, perlinkRequest);
  change.on(Bfd::ConfigIntf::neighborAddrIntfConfigAttr, perlinkRequest);
}

void ConfigSm::ZemStatusIntf::react(Change const& change) {
  change.on(Bfd::StatusIntf::perLinkAttr, &Self::handlePerlink);
}

void ConfigSm::ZemConfigGlobal::react(Change const& change) {
  change.on(Bfd::ConfigGlobal::bfdSlowTimerAttr, &Self::handleGlobalCfg);
  change.on(Bfd::ConfigGlobal::debugSeqNumAttr, &Self::handleDebugSeqNum);
  change.on(Bfd::ConfigGlobal::bfdAdminDownAttr, &Self::handlePeerConfigAdminDown);
}

void ConfigSm::ZemBridgingHwCapabilities::react(Change const& change) {
  change.on(Bridging::HwCapabilities::rfc7130SupportedAttr, &Self::handlePerlinkRequest);
}

void ConfigSm::ZemAllIntfStatusDir::react(Change const& change) {
  change.on(Interface::AllIntfStatusDir::intfStatusAttr, &Self::watchIntfStatus);
}

void ConfigSm::ZemL3IntfConfigDir::react(Change const& change) {
  change.on(L3::Intf::ConfigDir::intfConfigAttr,
            [this](Pelix::IntfId intf) { owner().handleL3IntfConfig(intf); });
}

ConfigSm::ConfigSm(Inputs const& inputs)
    : configPeer_(this, inputs.configPeer), configIntf_(this, inputs.configIntf),
      statusIntf_(this, inputs.statusIntf), configGlobal_(this, inputs.configGlobal),
      configBfdLag_(inputs.configBfdLag), statusPeer_(inputs.statusPeer),
      operInfoPeer_(inputs.operInfoPeer),
      bridgingHwCapabilities_(this, inputs.bridgingHwCapabilities),
      vxlanTunnelAppConfig_(inputs.vxlanTunnelAppConfig),
      vxlanTunnelTestAppConfig_(inputs.vxlanTunnelTestAppConfig),
      allIntfStatusDir_(this, inputs.allIntfStatusDir),
      l3IntfConfigDir_(this, inputs.l3IntfConfigDir),
      shutdownStagesHelper_(inputs.shutdownStagesHelper) {
  for (auto const& [intf, status] : allIntfStatusDir_->intfStatus()) {
    watchIntfStatus(intf);
  }
  for (auto const& [intf, config] : configIntf_->intfConfig()) {
    watchIntfConfig(intf);
  }
  for (auto const& [peer, config] : configPeer_->peerConfig()) {
    watchPeerConfig(peer);
  }
  handleInitialized();
}

// The statuses found here belong to sessions that may be Up: one that is still justified is
// refreshed in place, never made again.
void ConfigSm::handleInitialized() {
  ZEM_TRACE_CALL(8, " {}", initialized_);
  initialized_ = true;
  handlePerlinkRequest();
  deleteOrphanedStatuses();
  deleteStatusesOfVanishedInterfaces();
  for (auto const& [intf, status] : allIntfStatusDir_->intfStatus()) {
    intfStatus_.find(intf)->handleIntfStatus();
  }
  handleL3IntfConfig();
  handleIntfVrf();
  for (auto const& [peer, config] : configPeer_->peerConfig()) {
    handlePeer(peer);
    // Nobody was watching when applications withdrew from a shared peer before this start.
    if (auto* const watcher = peerConfig_.find(peer)) {
      watcher->handleApp();
    }
  }
  handlePeerConfigAdminDown();
  takingOver_ = false;
}

// Their interface went while no agent ran. They end as if it had gone now, or the engine would
// time them out and the failure would be published for good. That holds for an RFC 7130
// aggregate too, though its session is made without an interface status: what was Up is no more,
// and a request that still stands gets a status afresh.
void ConfigSm::deleteStatusesOfVanishedInterfaces() {
  std::set<Pelix::IntfId> vanished;
  for (auto const& [peer, status] : statusPeer_->peerStatus()) {
    if (!peer.intf.empty() && !allIntfStatusDir_->intfStatus(peer.intf)) {
      vanished.insert(peer.intf);
    }
  }
  for (Pelix::IntfId const& intf : vanished) {
    deleteIntfPeers(intf);
  }
}

// Their requests were withdrawn while no agent ran. They end as if that had happened now.
void ConfigSm::deleteOrphanedStatuses() {
  for (auto const& [peer, status] : statusPeer_->peerStatus()) {
    if (!configPeer_->peerConfig(peer)) {
      retirePeer(peer, status->type());
    }
  }
}

void ConfigSm::watchPeerConfig(Bfd::Peer const& peer) {
  auto const config = configPeer_->peerConfig(peer);
  if (peerConfig_.is(peer, this, config)) {
    peerConfig_.find(peer)->handleApp();
  }
  if (peer.type == Bfd::SessionType::vxlan && !peer.intf.empty()) {
    indexTunnelPeer(peer, bool(config));
  }
}

// Here and below, the watcher of an entry that has gone runs once more, and finds it missing.
void ConfigSm::watchIntfStatus(Pelix::IntfId intf) {
  auto const status = allIntfStatusDir_->intfStatus(intf);
  if (auto* const watcher = intfStatus_.find(intf); watcher != nullptr && !status) {
    watcher->handleIntfStatus();
  }
  if (intfStatus_.is(intf, this, status)) {
    intfStatus_.find(intf)->handleIntfStatus();
    intfStatus_.find(intf)->handleForwardingModel();
  }
}

void ConfigSm::watchIntfConfig(Pelix::IntfId intf) {
  auto const config = configIntf_->intfConfig(intf);
  if (auto* const watcher = intfConfig_.find(intf); watcher != nullptr && !config) {
    watcher->handleIntfInterval();
  }
  if (intfConfig_.is(intf, this, config)) {
    intfConfig_.find(intf)->handleIntfInterval();
  }
}

Zem::Ptr<ConfigSm> configSmFactory(ConfigSm::Inputs const& inputs) {
  return ConfigSm::ConfigSmIs(inputs);
}

} // namespace Vigil
