// What the agent hands its demultiplexer: the state that the sessions are made from and published
// to, and the services of the switch. Kept apart from the demultiplexer, so that the agent can
// build them without its class.
#pragma once

#include "engine/AgentRunMode.h"
#include "engine/VigilTypes.h"
#include "orbis/EntityManager.h"
#include "state/Acl.h"
#include "state/Arp.h"
#include "state/BfdConfig.h"
#include "state/BfdMirror.h"
#include "state/BfdStatus.h"
#include "state/Interface.h"
#include "state/Ip.h"
#include "state/Ip6.h"
#include "state/L3.h"
#include "state/Vrf.h"

namespace Vigil {

// All must be present.
struct SessionDemuxInputs {
  Zem::Ptr<Bfd::ConfigPeer const> configPeer;
  // Not const, because the demultiplexer writes discriminators back into each peer's status, and
  // the history ring lives here too.
  Zem::Ptr<Bfd::StatusPeer> statusPeer;
  Zem::Ptr<Bfd::OperInfoPeer> operInfoPeer;
  Zem::Ptr<Bfd::ConfigBfdLag const> configBfdLag;
  Zem::Ptr<Bfd::ConfigIntf const> configIntf;
  Zem::Ptr<Bfd::StatusIntf const> statusIntf;
  Zem::Ptr<Bfd::ConfigGlobal const> configGlobal;
  // Its genId is stamped on each history entry when that is opened.
  Zem::Ptr<Bfd::ConfigInfo const> configInfo;
  Zem::Ptr<Zem::Dir> bfdConfigApp;
  Zem::Ptr<Bfd::VxlanTunnelAppConfig const> vxlanTunnelAppConfig;
  Zem::Ptr<Bfd::VxlanTunnelAppConfig const> vxlanTunnelTestAppConfig;
  // Gives a VRF's network namespace, in which the channel to the engine is opened. A VRF other
  // than the default must have its entry here by then, or the channel's construction asserts.
  Zem::Ptr<Ip::AllVrfStatusLocal const> allVrfStatusLocal;
  Zem::Ptr<Ip::AllVrfStatusGlobal const> allVrfStatusGlobal;
  Zem::Ptr<Interface::AllIntfStatusDir const> allIntfStatusDir;
  Zem::Ptr<Interface::AllIntfStatusLocalDir const> allIntfStatusLocalDir;
  Zem::Ptr<Interface::AllEthPhyIntfStatusDir const> ethPhyIntfStatusDir;
  Zem::Ptr<Interface::EthIntfStatusDir const> ethIntfStatusDir;
  Zem::Ptr<Ip::Status const> ipStatus;
  Zem::Ptr<Ip6::Status const> ip6Status;
  Zem::Ptr<Ip::Config const> ipConfig;
  Zem::Ptr<Ip6::Config const> ip6Config;
  Zem::Ptr<Ip6::Ip6Enable> ip6EnableOverride;
  Zem::Ptr<L3::Intf::StatusDir const> l3Status;
  Zem::Ptr<Vrf::VrfIdMap::Status const> vrfIdMap;
  Zem::Ptr<Arp::Table::Status const> arpShoal;
  Zem::Ptr<Arp::MonitoredNexthop::Input::Status> nexthopStatus;
  Zem::Ptr<Arp::MonitoredNexthop::Input::VrfStatusDir> vrfNexthopStatusDir;
  Zem::Ptr<AgentRunMode const> agentRunMode;
  // Holds the used marks, the quarantine queue with its separate count, and the discriminators
  // held by each peer. The queue and `qSize` must change together, since the sweep trusts the
  // count to tell whether there is a head to read.
  Zem::Ptr<GlobalDiscriminatorStore> globalDiscriminatorStore;
  Zem::Ptr<Orbis::EntityManager> em;
  // Tx and Rx entries are withdrawn from it by discriminator when a session's graceful deletion
  // ends.
  Zem::Ptr<Bfd::KernelMirrorMsg> kernelMirrorMsg;
  // This and the next two together build the service ACL filter. Until it is started, packets pass
  // unchecked and ACL changes are ignored.
  Zem::Ptr<Acl::Config const> aclConfig;
  Zem::Ptr<Acl::ServiceAclTypeVrfMap const> serviceAclConfig;
  Zem::Ptr<Acl::StatusService> serviceAclStatus;

  // Compares member by member, so a field added above takes part without a change here.
  bool operator==(SessionDemuxInputs const&) const = default;
};

} // namespace Vigil
