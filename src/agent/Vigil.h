// The agent object. The host makes it through `agentFactory` and drives it through three hooks; it
// mounts the state that the machines work on, and owns those machines.
#pragma once

#include "agent/RedundancySm.h"
#include "agentbase/CAgent.h"
#include "agentbase/StagesHelper.h"
#include "config/AppMonitorSm.h"
#include "config/AppSm.h"
#include "config/ConfigSm.h"
#include "demux/SessionDemuxInputs.h"

namespace Vigil {

// A declaration is enough for the pointers and the child in this header; Vigil.cpp, which deletes
// the child, includes the full type.
class SessionDemuxSm;

// Comes into service in steps: doInit requests the mounts, doMountsComplete is told of the result,
// and RedundancySm calls startBfdSms once initialisation is done and the agent is not a standby.
// The children are therefore made at different times, and code that may run early or on a standby
// has to allow for an empty one.
class Agent : public AgentBase::CAgent {
  ZEM_ENTITY(Agent, CAgent);
  using CAgent::CAgent;
  // Deletes the children one by one in an order of its own. A child added below needs a place in
  // that list, or it goes only after all the others.
  ~Agent() override;

  void doMountsComplete(Orbis::MountStatus mountStatus,
                        Zem::Ptr<Orbis::EntityManager> const& em) override;
  // Asserts that the class is shutdownStageClass and the stage NetworkAgentShutdown, the one
  // startBfdSms waits for. The peers are put admin down before the stage is reported complete;
  // with no configSm_ it is reported at once.
  void doStage(Zem::String8 const& stageClass, Zem::String8 const& stage) override;

  // Starts the machines that act on configuration. Those that already run are kept.
  void startBfdSms();

  // This accessor and the two after it return a reference to the pointer, not a copy. A caller
  // that must keep the object alive beyond the agent's own hold on it needs its own Ptr.
  Zem::Ptr<AgentRunMode> const& agentRunMode() const { return agentRunMode_.get(); }
  Zem::Ptr<GlobalDiscriminatorStore> const& globalDiscriminatorStore() const {
    return globalDiscriminatorStore_.get();
  }
  Zem::Ptr<SessionDemuxSm> const& sessionDemuxSm() const { return sessionDemuxSm_.get(); }

  // The inputs: BFD's own state.
  ZEM_ATTRIBUTE(Zem::Ptr<Zem::Dir>, configApp);
  ZEM_ATTRIBUTE(Zem::Ptr<Bfd::ConfigBfdLag const>, configBfdLag);
  ZEM_ATTRIBUTE(Zem::Ptr<Bfd::ConfigIntf const>, configIntf);
  ZEM_ATTRIBUTE(Zem::Ptr<Bfd::StatusIntf>, statusIntf);
  ZEM_ATTRIBUTE(Zem::Ptr<Bfd::ConfigGlobal const>, configGlobal);
  ZEM_ATTRIBUTE(Zem::Ptr<Bfd::ConfigInfo const>, configInfo);
  // Shared by appMonitor_, both tunnel clients and configSm_, which startBfdSms all hands this
  // same collection. It is not const, unlike most of the configuration here.
  ZEM_ATTRIBUTE(Zem::Ptr<Bfd::ConfigPeer>, configPeer);
  ZEM_ATTRIBUTE(Zem::Ptr<Bfd::StatusPeer>, statusPeer);
  ZEM_ATTRIBUTE(Zem::Ptr<Bfd::PeerShadowUpdate>, shadowUpdate);
  ZEM_ATTRIBUTE(Zem::Ptr<Bfd::PeerShadowUpdate>, vxlanTunnelShadowUpdate);
  ZEM_ATTRIBUTE(Zem::Ptr<Bfd::OperInfoPeer>, operInfoPeer);
  ZEM_ATTRIBUTE(Zem::Ptr<Bfd::KernelMirrorMsg>, kernelMirrorMsg);
  ZEM_ATTRIBUTE(Zem::Ptr<Bfd::VxlanTunnelAppConfig>, vxlanTunnelAppConfig);
  // Const because it is mounted for reading only, whereas vxlanTunnelAppConfig is mounted for
  // writing. Each of the two feeds a tunnel client of its own.
  ZEM_ATTRIBUTE(Zem::Ptr<Bfd::VxlanTunnelAppConfig const>, vxlanTunnelTestAppConfig);

  // Service ACLs.
  ZEM_ATTRIBUTE(Zem::Ptr<Acl::Config const>, aclConfig);
  ZEM_ATTRIBUTE(Zem::Ptr<Acl::ServiceAclTypeVrfMap const>, serviceAclConfig);
  ZEM_ATTRIBUTE(Zem::Ptr<Acl::StatusService>, serviceAclStatus);

  // Interfaces and their addresses.
  ZEM_ATTRIBUTE(Zem::Ptr<Interface::AllIntfStatusDir const>, allIntfStatusDir);
  ZEM_ATTRIBUTE(Zem::Ptr<Interface::AllIntfStatusLocalDir const>, allIntfStatusLocalDir);
  ZEM_ATTRIBUTE(Zem::Ptr<Interface::AllEthPhyIntfStatusDir const>, ethPhyIntfStatusDir);
  ZEM_ATTRIBUTE(Zem::Ptr<Interface::EthIntfStatusDir const>, ethIntfStatusDir);
  ZEM_ATTRIBUTE(Zem::Ptr<Bridging::HwCapabilities const>, bridgingHwCapabilities);
  ZEM_ATTRIBUTE(Zem::Ptr<Ip::Status const>, ipStatus);
  ZEM_ATTRIBUTE(Zem::Ptr<Ip6::Status const>, ip6Status);
  ZEM_ATTRIBUTE(Zem::Ptr<Ip::Config const>, ipConfig);
  ZEM_ATTRIBUTE(Zem::Ptr<Ip6::Config const>, ip6Config);
  // Unlike the IP state around it, this is mounted for writing, at a path under the agent's own
  // cell.
  ZEM_ATTRIBUTE(Zem::Ptr<Ip6::Ip6Enable>, ip6EnableOverride);
  ZEM_ATTRIBUTE(Zem::Ptr<L3::Intf::ConfigDir const>, l3IntfConfigDir);
  ZEM_ATTRIBUTE(Zem::Ptr<L3::Intf::StatusDir const>, l3IntfStatusDir);

  // VRFs and neighbours.
  ZEM_ATTRIBUTE(Zem::Ptr<Ip::AllVrfStatusLocal>, allVrfStatusLocal);
  ZEM_ATTRIBUTE(Zem::Ptr<Ip::AllVrfStatusGlobal>, allVrfStatusGlobal);
  ZEM_ATTRIBUTE(Zem::Ptr<Arp::MonitoredNexthop::Input::Status>, nexthopStatus);
  ZEM_ATTRIBUTE(Zem::Ptr<Arp::MonitoredNexthop::Input::VrfStatusDir>, vrfNexthopStatusDir);
  // Neither this nor arpShoal is in the list of requestMounts, so the closing of that group says
  // nothing about them.
  ZEM_ATTRIBUTE(Zem::Ptr<Vrf::VrfIdMap::Status const>, vrfIdMap);
  ZEM_ATTRIBUTE(Zem::Ptr<Arp::Table::Status const>, arpShoal);

private:
  using StagesHelper =
      Zem::Child<AgentBase::StagesHelper, Zem::String8, Zem::Ptr<Stage::Status const>,
                 Zem::Ptr<Stage::ProgressDir const>, Zem::Ptr<Stage::AgentConfig>, CAgent*>;
  using TunnelClient = Zem::Child<AppSm, Zem::Ptr<Bfd::AppConfig const>, Zem::Name, L3::VrfName,
                                  Zem::Ptr<Bfd::ConfigPeer>>;

  void doInit() override;
  void openTrail() const;
  void requestMounts();
  Zem::String8 switchoverPath() const;

  void fetchInterfaceState(Orbis::EntityManager const& em);
  void fetchBfdState(Orbis::EntityManager const& em);
  void fetchVrfState(Zem::Ptr<Orbis::EntityManager> const& em);
  void fetchAclState(Orbis::EntityManager const& em);
  void cleanUpPeerConfig();
  SessionDemuxInputs demuxInputs(Zem::Ptr<Orbis::EntityManager> const& em,
                                 Zem::Ptr<Zem::Dir> const& bfdConfigApp) const;
  // Passes on the mounted state together with shutdownStagesHelper_, so both must be in place
  // before it is called.
  ConfigSm::Inputs configInputs() const;

  // Left to the language, the members would go in reverse order, with sessionDemuxSm_ before
  // configSm_. The destructor's explicit deletions put the configuration side first.
  Zem::Child<AgentRunMode, Zem::Name> agentRunMode_;
  // Both helpers must exist before startBfdSms, which calls through them without a test: the boot
  // one reports BfdStatusUpdate complete, and this one then waits for the shutdown stage.
  StagesHelper shutdownStagesHelper_{Zem::ownSwitch};
  StagesHelper bootStagesHelper_{Zem::ownSwitch};
  Zem::Child<GlobalDiscriminatorStore> globalDiscriminatorStore_;
  Zem::Child<AppMonitorSm, Zem::Ptr<Zem::Dir>, Zem::Ptr<Bfd::ConfigPeer>> appMonitor_{
      Zem::ownSwitch};
  TunnelClient vxlanTunnelSm_{Zem::ownSwitch};
  TunnelClient vxlanTunnelTestSm_{Zem::ownSwitch};
  // Made by startBfdSms, so it is empty on a standby; doStage tests it for that reason.
  Zem::Child<ConfigSm, ConfigSm::Inputs> configSm_{Zem::ownSwitch};
  Zem::Child<SessionDemuxSm, SessionDemuxInputs> sessionDemuxSm_{Zem::ownSwitch};
  // Its inputs hold a plain pointer back to this agent, through which it calls startBfdSms, so it
  // must not outlive the agent. The destructor deletes it last of the children.
  Zem::Child<RedundancySm, RedundancySm::Inputs> redundancySm_{Zem::ownSwitch};
};

// The constant vigilAgentFactory in Library.cpp holds the address of this function, so its
// signature has to keep matching AgentBase::AgentFactory.
Zem::Ptr<AgentBase::CAgent> agentFactory(Zem::Name const& name);

} // namespace Vigil
