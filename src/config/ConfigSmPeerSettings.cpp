// The settings that reach a status by way of the peer's configuration: administrative down, debug
// sequence numbers and the registered applications.
#include "config/ConfigSm.h"

#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilConfigSm");

namespace Vigil {
namespace {

// Turns the pointer of the lookup into a value, so that an absent registration is an empty
// optional. It serves configuration and status alike, which lets handleApp compare the two
// directly.
std::optional<Bfd::AppPeerVersion> registration(auto const& record, Zem::Name const& app) {
  auto const* const entry = record.registeredApp().find(app);
  return entry != nullptr ? std::optional(*entry) : std::nullopt;
}

} // namespace

void ConfigSm::ZemPeerConfig::react(Change const& change) {
  change.on(Bfd::PeerConfig::adminDownAttr, [this] { handleAdminDownCfg(); });
  change.on(Bfd::PeerConfig::debugSeqNumAttr, [this] { handleDebugSeqNum(); });
  change.on(Bfd::PeerConfig::registeredAppAttr, [this](Zem::Name const& app) { handleApp(app); });
}

// Looked up at each use and not kept, because a status can be deleted and created again under the
// same peer, as handlePerlink does.
Zem::Ptr<Bfd::PeerStatus> ConfigSm::ZemPeerConfig::peerStatus() const {
  return owner().statusPeer_->peerStatus(get()->peer());
}

void ConfigSm::handlePeerConfigAdminDown() {
  ZEM_TRACE_CALL(8);
  for (auto const& [peer, config] : configPeer_->peerConfig()) {
    handlePeerConfigAdminDown(peer);
  }
}

// Merges the switch setting and the shutdown stage into the peer's configuration, from where
// handleAdminDownCfg carries it to the status. With the setting false and the stage in progress
// the result is true. If this runs again after the stage, the setting alone decides.
void ConfigSm::handlePeerConfigAdminDown(Bfd::Peer const& peer) {
  ZEM_TRACE_CALL(8, " for {}", peer);
  bool const shuttingDown = shutdownStagesHelper_->stageInProgress("NetworkAgentShutdown");
  ZEM_TRACE_CALL(9, " adminDown : {}, Dovo shutdown is in progress: {}",
                 configGlobal_->bfdAdminDown(), shuttingDown);
  if (auto const config = configPeer_->peerConfig(peer)) {
    config->adminDownIs(configGlobal_->bfdAdminDown() || shuttingDown);
  }
}

// Without a status nothing is lost: updatePeerStatusInfo hands the configured value to the status
// when it creates one.
void ConfigSm::ZemPeerConfig::handleAdminDownCfg() {
  ZEM_TRACE_CALL(8, " adminDown : {}", get()->adminDown());
  if (auto const status = peerStatus()) {
    status->adminDownSendingIs(get()->adminDown());
  }
}

// Only a change of the switch runs this: a peer that is requested later starts without the trailer.
void ConfigSm::handleDebugSeqNum() {
  ZEM_TRACE_CALL(8);
  for (auto const& [peer, config] : configPeer_->peerConfig()) {
    handleDebugSeqNum(peer);
  }
}

// Writes to the configuration only; the watcher on it passes the value to the status, if there is
// one.
void ConfigSm::handleDebugSeqNum(Bfd::Peer const& peer) {
  ZEM_TRACE_CALL(8, " for {}", peer);
  if (auto const config = configPeer_->peerConfig(peer)) {
    config->debugSeqNumIs(configGlobal_->debugSeqNum());
  }
}

void ConfigSm::ZemPeerConfig::handleDebugSeqNum() {
  ZEM_TRACE_CALL(8, " debugSeqNum : {}", get()->debugSeqNum());
  if (auto const status = peerStatus()) {
    status->debugSeqNumIs(get()->debugSeqNum());
  }
}

// Adds and corrects registrations but does not remove any, since each version passed on is
// present. peerStatusIs calls it for a new status, which starts with no need of removals.
void ConfigSm::updatePeerAppList(Bfd::Peer const& peer) {
  ZEM_TRACE_CALL(8, " for peer: {}", peer);
  if (auto const config = configPeer_->peerConfig(peer)) {
    for (auto const& [app, version] : config->registeredApp()) {
      handleApp(app, version, peer);
    }
  }
}

// Brings the whole list of the status in line with the configuration. The first loop removes what
// is no longer configured, and updatePeerAppList then adds what is missing or replaces what
// differs.
void ConfigSm::ZemPeerConfig::handleApp() {
  ZEM_TRACE_CALL(8);
  auto const status = peerStatus();
  if (!status) {
    return;
  }
  // A client that reacts to the status may withdraw the peer, and this watcher with it.
  ConfigSm& configSm = owner();
  // This local pointer and the owner reference are all that the rest of the method uses, so it
  // does not touch the watcher's members once handleApp may have removed it.
  auto const config = notifier();
  for (auto const& [app, version] : status->registeredApp()) {
    if (!config->registeredApp().contains(app)) {
      ZEM_TRACE(9, " removing app {} from {}", app, config->peer());
      configSm.handleApp(app, std::nullopt, config->peer());
    }
  }
  configSm.updatePeerAppList(config->peer());
}

void ConfigSm::ZemPeerConfig::handleApp(Zem::Name const& app) {
  ZEM_TRACE_CALL(8);
  // Held in a local for the length of the call, because the peer is passed on by reference from
  // inside this record.
  auto const config = notifier();
  owner().handleApp(app, registration(*config, app), config->peer());
}

// Clients see a changed registration as a removal and an addition, never as a change in place.
void ConfigSm::handleApp(Zem::Name const& app, std::optional<Bfd::AppPeerVersion> appConfigVer,
                         Bfd::Peer const& peer) {
  if (!initialized_) {
    ZEM_TRACE(9, "ConfigSm not initialized {} {}", app, peer);
    return;
  }
  ZEM_TRACE_CALL(8, " app : {}, peer : {}", app, peer);
  auto const status = statusPeer_->peerStatus(peer);
  if (!status) {
    return;
  }
  if (!appConfigVer) {
    ZEM_TRACE(9, " removing app {} from peerStatus->registeredApp", app);
    status->registeredAppDel(app);
    return;
  }
  ZEM_TRACE(9, " appConfigVer : {} peerStatus->registeredApp( app ) = {}", *appConfigVer,
            status->registeredApp(app));
  // Three outcomes follow. Equal versions return without a write, so clients see no event and
  // repeated calls are harmless. With no registration yet, the comparison fails and the version is
  // simply added. If the status holds version 1 and the configuration says 2, the old entry is
  // deleted first and 2 is added after it.
  auto const existing = registration(*status, app);
  if (existing == appConfigVer) {
    return;
  }
  if (existing) {
    ZEM_TRACE(9, " Removing existing mismatched appPeerVersion {}", *existing);
    status->registeredAppDel(app);
  }
  ZEM_TRACE(9, " adding registeredApp for peer: {}, app: {}", peer, app);
  status->registeredAppIs(app, *appConfigVer);
}

} // namespace Vigil
