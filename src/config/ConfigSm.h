// Decides which of the requested peers have a session, and with what settings: it alone creates and
// deletes peer statuses, and it grants interfaces their per-link mode. The agent owns one from the
// moment that it leaves standby. Dropping it leaves every record in place for the next one.
#pragma once

#include <set>
#include <unordered_map>
#include <vector>

#include "agentbase/StagesHelper.h"
#include "state/BfdConfig.h"
#include "state/BfdStatus.h"
#include "state/Bridging.h"
#include "state/Interface.h"
#include "state/L3.h"
#include "zem/Watcher.h"

namespace Vigil {

class ConfigSm final : public Zem::Machine {
  ZEM_MACHINE(ConfigSm);

  // None may be null.
  struct Inputs {
    Zem::Ptr<Bfd::ConfigPeer> configPeer;
    Zem::Ptr<Bfd::ConfigIntf const> configIntf;
    Zem::Ptr<Bfd::StatusIntf> statusIntf;
    Zem::Ptr<Bfd::ConfigGlobal const> configGlobal;
    Zem::Ptr<Bfd::ConfigBfdLag const> configBfdLag;
    Zem::Ptr<Bfd::StatusPeer> statusPeer;
    Zem::Ptr<Bfd::OperInfoPeer> operInfoPeer;
    Zem::Ptr<Bridging::HwCapabilities const> bridgingHwCapabilities;
    Zem::Ptr<Bfd::VxlanTunnelAppConfig const> vxlanTunnelAppConfig;
    Zem::Ptr<Bfd::VxlanTunnelAppConfig const> vxlanTunnelTestAppConfig;
    Zem::Ptr<Interface::AllIntfStatusDir const> allIntfStatusDir;
    Zem::Ptr<L3::Intf::ConfigDir const> l3IntfConfigDir;
    Zem::Ptr<AgentBase::StagesHelper> shutdownStagesHelper;

    bool operator==(Inputs const&) const = default;
  };

  explicit ConfigSm(Inputs const& inputs);

  // Holds every peer administratively down while the operator says so or the switch shuts down.
  // On return, every session has been told.
  void handlePeerConfigAdminDown();

private:
  ZEM_WATCHER(ZemConfigPeer, Bfd::ConfigPeer);
  ZEM_WATCHER(ZemConfigIntf, Bfd::ConfigIntf const);
  ZEM_WATCHER(ZemStatusIntf, Bfd::StatusIntf);
  ZEM_WATCHER(ZemConfigGlobal, Bfd::ConfigGlobal const);
  ZEM_WATCHER(ZemBridgingHwCapabilities, Bridging::HwCapabilities const);
  ZEM_WATCHER(ZemAllIntfStatusDir, Interface::AllIntfStatusDir const);
  ZEM_WATCHER(ZemL3IntfConfigDir, L3::Intf::ConfigDir const);
  ZEM_WATCHER(ZemL3IntfConfig, L3::Intf::Config const);

  class IntfStateSm final : public Zem::Watcher<ConfigSm, Interface::IntfStatus const> {
  public:
    using Watcher::Watcher;
    void perLinkIs(Bfd::PerlinkMode mode);
    void handleIntfStatus();
    void handleForwardingModel();

  private:
    void react(Change const& change) override;

    Bfd::PerlinkMode perLink_ = Bfd::PerlinkMode::none;
  };

  class IntfConfigSm final : public Zem::Watcher<ConfigSm, Bfd::IntfConfig const> {
  public:
    using Watcher::Watcher;
    void handleIntfInterval();

  private:
    void react(Change const& change) override;
  };

  class ZemPeerConfig final : public Zem::Watcher<ConfigSm, Bfd::PeerConfig const> {
  public:
    using Watcher::Watcher;
    void handleApp();

  private:
    void react(Change const& change) override;
    void handleAdminDownCfg();
    void handleDebugSeqNum();
    void handleApp(Zem::Name const& app);
    Zem::Ptr<Bfd::PeerStatus> peerStatus() const;
  };

  // ConfigSm.cpp
  void handleInitialized();
  void deleteOrphanedStatuses();
  void deleteStatusesOfVanishedInterfaces();
  void watchPeerConfig(Bfd::Peer const& peer);
  void watchIntfStatus(Pelix::IntfId intf);
  void watchIntfConfig(Pelix::IntfId intf);

  // ConfigSmPeerStatus.cpp
  void handlePeer(Bfd::Peer const& peer);
  std::optional<Bfd::OperSessionType> expectedType(Bfd::Peer const& peer) const;
  bool intfServesVrf(Bfd::Peer const& peer) const;
  bool intfUp(Pelix::IntfId intf) const;
  void retirePeer(Bfd::Peer const& peer, Bfd::OperSessionType expected);
  void refreshPeer(Bfd::Peer const& peer);
  void updatePeerStatusInfo(Bfd::Peer const& peer);
  Zem::Ptr<Bfd::PeerStatus> peerStatusIs(Bfd::Peer const& peer, Bfd::OperSessionType type,
                                         bool adminDown);
  void delPeerStatusInfo(Bfd::Peer const& peer);
  void maybeDeleteIntfPeerMap(Pelix::IntfId intf);
  std::vector<Bfd::Peer> peersWithStatus(Pelix::IntfId intf) const;

  // ConfigSmPeerSettings.cpp
  void handlePeerConfigAdminDown(Bfd::Peer const& peer);
  void handleDebugSeqNum();
  void handleDebugSeqNum(Bfd::Peer const& peer);
  void updatePeerAppList(Bfd::Peer const& peer);
  void handleApp(Zem::Name const& app, std::optional<Bfd::AppPeerVersion> appConfigVer,
                 Bfd::Peer const& peer);

  // ConfigSmIntervals.cpp
  void handleGlobalCfg();
  void handleEchoOn(Pelix::IntfId intf);
  void doUpdateIntfInterval(Pelix::IntfId intf);
  void doUpdatePeerInterval(Bfd::Peer const& peer);
  Bfd::BfdIntfConfig tunnelIntervals(Bfd::Peer const& peer) const;
  Bfd::BfdIntfConfig intfIntervals(Bfd::Peer const& peer) const;

  // ConfigSmPerlink.cpp
  void handlePerlinkRequest();
  void handlePerlinkRequest(Pelix::IntfId intf);
  void handlePerlink(Pelix::IntfId intf);

  // ConfigSmIntfState.cpp
  void deleteIntfPeers(Pelix::IntfId intf);
  void createIntfPeers(Pelix::IntfId intf);
  void handleIntfVrf();
  void handleIntfVrf(Pelix::IntfId intf);
  void handleL3IntfConfig();
  void handleL3IntfConfig(Pelix::IntfId intf);
  void indexTunnelPeer(Bfd::Peer const& peer, bool configured);
  std::vector<Bfd::Peer> configuredPeers(Pelix::IntfId intf) const;

  ZemConfigPeer configPeer_;
  ZemConfigIntf configIntf_;
  ZemStatusIntf statusIntf_;
  ZemConfigGlobal configGlobal_;
  Zem::Ptr<Bfd::ConfigBfdLag const> configBfdLag_;
  Zem::Ptr<Bfd::StatusPeer> statusPeer_;
  Zem::Ptr<Bfd::OperInfoPeer> operInfoPeer_;
  ZemBridgingHwCapabilities bridgingHwCapabilities_;
  Zem::Ptr<Bfd::VxlanTunnelAppConfig const> vxlanTunnelAppConfig_;
  Zem::Ptr<Bfd::VxlanTunnelAppConfig const> vxlanTunnelTestAppConfig_;
  ZemAllIntfStatusDir allIntfStatusDir_;
  ZemL3IntfConfigDir l3IntfConfigDir_;
  Zem::Ptr<AgentBase::StagesHelper> shutdownStagesHelper_;

  Zem::Watchers<Pelix::IntfId, IntfStateSm> intfStatus_;
  Zem::Watchers<Pelix::IntfId, ZemL3IntfConfig> l3IntfConfig_;
  Zem::Watchers<Pelix::IntfId, IntfConfigSm> intfConfig_;
  Zem::Watchers<Bfd::Peer, ZemPeerConfig> peerConfig_;

  // The tunnel peers that name an interface. They go down with it, and intfToPeerConfigMap, from
  // which the others are brought back, does not list them.
  std::unordered_map<Pelix::IntfId, std::set<Bfd::Peer>, Zem::Hash> tunnelPeers_;

  // False while the constructor binds the watchers, whose handlers then change nothing.
  bool initialized_ = false;
  // True until the records found at construction have been reconciled.
  bool takingOver_ = true;
};

Zem::Ptr<ConfigSm> configSmFactory(ConfigSm::Inputs const& inputs);

} // namespace Vigil
