/*
 * Keeps the shared peer records in step with what one application requests. Nothing is written
 * until the pid is nonzero; then handleInitialized sweeps out registrations that no longer match a
 * request, and handlePeerReq registers the current ones. Later changes arrive per peer, or for all
 * peers when the pid changes. A peer's configuration is shared, so it is deleted only when its
 * last registration goes.
 */
#include "config/AppSm.h"

#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilAppSm");

namespace Vigil {

void AppSm::ZemAppConfig::react(Change const& change) {
  change.on(Bfd::AppConfig::appPidAttr, [this] { owner().handleAppPid(get()->appPid()); });
  change.on(Bfd::AppConfig::peerConfigVerAttr, &Self::handlePeerReq);
}

AppSm::AppSm(Zem::Ptr<Bfd::AppConfig const> const& appConfig, Zem::Name app, L3::VrfName vrfName,
             Zem::Ptr<Bfd::ConfigPeer> configPeer)
    : appConfig_(this, appConfig), app_(std::move(app)), vrfName_(vrfName),
      configPeer_(std::move(configPeer)) {
  handleInitialized();
}

void AppSm::handleAppPid(U32 appPid) {
  ZEM_TRACE_CALL(8, " (vrf={}) : {}", vrfName_, initialized_);
  ZEM_TRACE_CALL(9, " appConfig : {}, appConfig:appPid {}, appPid {}", appConfig_->name(),
                 appConfig_->appPid(), appPid);
  // A first pid, say 0 to 412, starts the machine. A later change, say 412 to 530, registers all
  // peers again, since the pid is part of a registration.
  if (initialized_) {
    handlePeerReq();
  } else {
    handleInitialized();
  }
}

void AppSm::handleInitialized() {
  ZEM_TRACE_CALL(8, " app : {}, vrf : {}, appPid: {}", app_, vrfName_, appConfig_->appPid());
  if (appConfig_->appPid() == 0) {
    return;
  }
  for (auto const& [peer, config] : configPeer_->peerConfig()) {
    if (peer.vrf == vrfName_ && config->registeredApp().contains(app_)) {
      sweep(*config);
    }
  }
  // Must be set before the call below, since handlePeerReq(peer) returns at once while it is
  // false.
  initialized_ = true;
  handlePeerReq();
}

// The pid is not compared: an application that has restarted with the same request keeps its
// session.
void AppSm::sweep(Bfd::PeerConfig& config) {
  // With version 7 registered, a request that still says 7 leaves the registration alone. If the
  // request says 8 or is gone, the registration is deleted, and the configuration too if no other
  // application holds it; for 8, the pass that follows the sweep creates them again.
  auto const* const request = appConfig_->peerConfigVer().find(config.peer());
  if (request != nullptr && request->version == config.registeredApp(app_).version) {
    return;
  }
  ZEM_TRACE(9, " deleting registeredApp for peer: {}", config.peer());
  config.registeredAppDel(app_);
  if (config.registeredApp().empty()) {
    ZEM_TRACE(9, " deleting ConfigPeer::peerConfig for peer: {}", config.peer());
    deletePeerConfig(config.peer());
  }
}

void AppSm::handlePeerReq() {
  ZEM_TRACE_CALL(8, " app : {}", app_);
  for (auto const& [peer, request] : appConfig_->peerConfigVer()) {
    handlePeerReq(peer);
  }
}

void AppSm::handlePeerReq(Bfd::Peer const& peer) {
  ZEM_TRACE_CALL(8, " Peer : {}, app : {}, vrf : {} : {}", peer, app_, vrfName_, initialized_);
  if (!initialized_) {
    return;
  }
  if (auto const* const request = appConfig_->peerConfigVer().find(peer)) {
    ZEM_TRACE_CALL(9, " Peer added : {}", peer);
    // Copied before peerConfigIs changes the shared records, so that the request pointer is not
    // used after it.
    U32 const version = request->version;
    registerApp(*peerConfigIs(peer), version);
  } else if (auto const config = configPeer_->peerConfig(peer)) {
    handlePeerWithdrawn(*config);
  }
}

Zem::Ptr<Bfd::PeerConfig> AppSm::peerConfigIs(Bfd::Peer const& peer) {
  if (configPeer_->peerConfig(peer)) {
    ZEM_TRACE(9, "Using existing PeerConfig for peer: {}", peer);
  } else {
    ZEM_TRACE(9, "Adding PeerConfig for peer: {}", peer);
  }
  auto config = configPeer_->peerConfigIs(peer);
  // Also for a configuration that was there: the agent empties the interface map when it starts.
  if (peer.type != Bfd::SessionType::vxlan) {
    configPeer_->intfToPeerConfigMapIs(peer.intf)->peerListIs(config);
  }
  return config;
}

void AppSm::registerApp(Bfd::PeerConfig& config, U32 version) {
  Bfd::AppPeerVersion const wanted{version, appConfig_->appPid()};
  ZEM_TRACE_CALL(9, " appVersion: {}, appPeerVersionVer: {}", version,
                 config.registeredApp(app_).version);
  if (auto const* const existing = config.registeredApp().find(app_)) {
    if (*existing == wanted) {
      return;
    }
    ZEM_TRACE(9, " deleting registeredApp for peer: {}, app: {}", config.peer(), app_);
    // The configuration may be without registrations until the addition below. Unlike
    // handlePeerWithdrawn, this path does not delete it then, so a new version or pid keeps the
    // record in place.
    config.registeredAppDel(app_);
  }
  ZEM_TRACE(9, " adding registeredApp: {} for peer: {}", app_, config.peer());
  config.registeredAppIs(app_, wanted);
}

// The last application to leave takes the configuration with it.
void AppSm::handlePeerWithdrawn(Bfd::PeerConfig& config) {
  ZEM_TRACE(9, " peerConfigVer deleted: {}", config.peer());
  config.registeredAppDel(app_);
  if (config.registeredApp().empty()) {
    ZEM_TRACE(9, " deleting peerConfig for peer: {}", config.peer());
    deletePeerConfig(config.peer());
  }
}

void AppSm::deletePeerConfig(Bfd::Peer const& peer) {
  configPeer_->peerConfigDel(peer);
  maybeDeleteIntfPeerConfigMap(peer);
}

void AppSm::maybeDeleteIntfPeerConfigMap(Bfd::Peer const& peer) {
  ZEM_TRACE_CALL(8, " Peer : {}, app : {}, vrf : {} : {}", peer, app_, vrfName_, initialized_);
  // A peer without an interface map needs nothing here. With two peers listed, removing the first
  // leaves the map in place, and removing the second deletes it.
  if (auto const map = configPeer_->intfToPeerConfigMap(peer.intf)) {
    map->peerListDel(peer);
    if (map->peerList().empty()) {
      configPeer_->intfToPeerConfigMapDel(peer.intf);
    }
  }
}

void AppSm::deleteAllPeers() {
  ZEM_TRACE_CALL(8, " (vrf={}) : {}", vrfName_, initialized_);
  // Before initialisation this machine has registered nothing, so there is nothing of its own to
  // withdraw.
  if (!initialized_) {
    return;
  }
  for (auto const& [peer, request] : appConfig_->peerConfigVer()) {
    if (auto const config = configPeer_->peerConfig(peer)) {
      ZEM_TRACE_CALL(9, " Peer deleted : {}", peer);
      config->registeredAppDel(app_);
      if (config->registeredApp().empty()) {
        deletePeerConfig(peer);
      }
    }
  }
}

} // namespace Vigil
