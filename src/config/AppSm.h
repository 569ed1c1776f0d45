// Merges the requests of one application in one VRF into the peer configuration that all
// applications share. An AppConfigSm owns it, or the agent for the two tunnel clients. The
// registrations outlive the machine, so that a restart of the agent ends no session.
#pragma once

#include "state/BfdConfig.h"
#include "zem/Watcher.h"

namespace Vigil {

class AppSm final : public Zem::Machine {
  ZEM_MACHINE(AppSm);

  AppSm(Zem::Ptr<Bfd::AppConfig const> const& appConfig, Zem::Name app, L3::VrfName vrfName,
        Zem::Ptr<Bfd::ConfigPeer> configPeer);

  Zem::Ptr<Bfd::AppConfig const> appConfig() const { return appConfig_.notifier(); }

  // Withdraws the application from every peer that it requests.
  void deleteAllPeers();

private:
  ZEM_WATCHER(ZemAppConfig, Bfd::AppConfig const);

  void handleAppPid(U32 appPid);
  void handleInitialized();
  void sweep(Bfd::PeerConfig& config);
  void handlePeerReq();
  void handlePeerReq(Bfd::Peer const& peer);
  Zem::Ptr<Bfd::PeerConfig> peerConfigIs(Bfd::Peer const& peer);
  void registerApp(Bfd::PeerConfig& config, U32 version);
  void handlePeerWithdrawn(Bfd::PeerConfig& config);
  void deletePeerConfig(Bfd::Peer const& peer);
  void maybeDeleteIntfPeerConfigMap(Bfd::Peer const& peer);

  ZemAppConfig appConfig_;
  Zem::Name app_;
  L3::VrfName vrfName_;
  Zem::Ptr<Bfd::ConfigPeer> configPeer_;
  // Set once the application has published its pid; its requests may be incomplete before that.
  bool initialized_ = false;
};

} // namespace Vigil
