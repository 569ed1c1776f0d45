// The second hook: with its state mounted, the agent builds what must exist before anything can
// react, beginning with the run mode, which everything else reads.
#include "agent/Vigil.h"
#include "demux/SessionDemuxSm.h"
#include "orbis/Cell.h"
#include "shoal/Mount.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("Vigil");

namespace Vigil {
namespace {

// The entity at a path, as whichever type it is assigned to; null when it is of another.
struct Fetched {
  Fetched(Orbis::EntityManager const& em, std::string_view path) : entity(em.getEntity(path)) {}

  // T is deduced from the parameter or variable being initialised, so a setter call needs no type
  // argument. Changing a setter's parameter type changes the cast made here, and a mismatch shows
  // up as a null pointer at run time, not as a compile error.
  template <class T> operator Zem::Ptr<T>() const { return Zem::dynamicCast<T>(entity); }

  Zem::Ptr<Zem::Entity> entity;
};

// T cannot be deduced from the arguments, so callers name it. The entity is fetched right after
// doMount; the Mount helper ends with this call and only the pointer leaves.
template <class T>
Zem::Ptr<T> mountTable(Zem::Ptr<Orbis::EntityManager> const& em, Zem::String8 const& path) {
  ZemShoal::Mount mount(em);
  mount.handleInitialized();
  mount.doMount(path, Orbis::type<T>, {ZemShoal::MountInfo::reader});
  return mount.getEntity<T>(path);
}

} // namespace

// The order carries the dependencies: the run mode comes before the redundancy machine and the
// activeMode() test, the BFD state before cleanUpPeerConfig, and the fetches and the discriminator
// store before demuxInputs, which reads the accessors that they fill.
void Agent::doMountsComplete(Orbis::MountStatus mountStatus,
                             Zem::Ptr<Orbis::EntityManager> const& em) {
  ZEM_TRACE_CALL(9);
  ZEM_ASSERT(mountStatus == Orbis::mountSuccess_);
  agentRunMode_.is("Bfd");
  redundancySm_.is({Fetched(*em, switchoverPath()), redundancyStatus(), redundancyStatusMgr(),
                    agentRunMode(), this});
  bootStagesHelper_.is("bootStageClass", nullptr, nullptr,
                       Fetched(*em, Cell::path("stage/boot/config/inputDir/Bfd")), this);

  fetchInterfaceState(*em);
  fetchBfdState(*em);
  // In any other mode the agent leaves the peer records as it found them, because they are shared
  // state that outlives it.
  if (agentRunMode()->activeMode()) {
    cleanUpPeerConfig();
  }
  fetchVrfState(em);
  globalDiscriminatorStore_.is();
  Zem::Ptr<Zem::Dir> const bfdConfigApp = Fetched(*em, "bfd/config/app/bfd");
  // Fetched gives null when the entity is not a directory, so this checks the type as well.
  ZEM_ASSERT(bfdConfigApp);
  fetchAclState(*em);
  sessionDemuxSm_.is(demuxInputs(em, bfdConfigApp));

  shutdownStagesHelper_.is("shutdownStageClass", Fetched(*em, Cell::path("stage/shutdown/status")),
                           Fetched(*em, Cell::path("stage/shutdown/progress")),
                           Fetched(*em, Cell::path("stage/shutdown/config/inputDir/Bfd")), this);
  // Raised last, once the demux machine and both stage helpers exist; redundancySm_ has held a
  // pointer to this agent since near the top of the function.
  redundancySm_->agentInitDoneIs(true);
}

void Agent::fetchInterfaceState(Orbis::EntityManager const& em) {
  allIntfStatusDirIs(Fetched(em, "interface/status/all"));
  allIntfStatusLocalDirIs(Fetched(em, Cell::path("interface/status/local")));
  ethPhyIntfStatusDirIs(Fetched(em, "interface/status/eth/phy/all"));
  ethIntfStatusDirIs(Fetched(em, "interface/status/eth/intf"));
  ipStatusIs(Fetched(em, "ip/status/"));
  ip6StatusIs(Fetched(em, "ip6/status/"));
  ipConfigIs(Fetched(em, "ip/config/"));
  ip6ConfigIs(Fetched(em, "ip6/config/"));
  ip6EnableOverrideIs(Fetched(em, Cell::path("interface/ip6Enable/bfd")));
  l3IntfConfigDirIs(Fetched(em, "l3/intf/config"));
  l3IntfStatusDirIs(Fetched(em, "l3/intf/status"));
  bridgingHwCapabilitiesIs(Fetched(em, "bridging/hwcapabilities"));
}

void Agent::fetchBfdState(Orbis::EntityManager const& em) {
  statusPeerIs(Fetched(em, "bfd/status/peer"));
  kernelMirrorMsgIs(Fetched(em, "bfd/mirror/kernel"));
  operInfoPeerIs(Fetched(em, "bfd/status/peerOper"));
  configAppIs(Fetched(em, "bfd/config/app"));
  configBfdLagIs(Fetched(em, "bfd/config/lag"));
  configPeerIs(Fetched(em, "bfd/config/peer"));
  configIntfIs(Fetched(em, "bfd/config/intf"));
  statusIntfIs(Fetched(em, "bfd/status/intf"));
  shadowUpdateIs(Fetched(em, Cell::path("bfd/status/shadowUpdate")));
  vxlanTunnelShadowUpdateIs(Fetched(em, Cell::path("bfd/status/vxlanTunnelShadowUpdate")));
  configGlobalIs(Fetched(em, "bfd/config/global"));
  configInfoIs(Fetched(em, "bfd/config/info"));
  vxlanTunnelAppConfigIs(Fetched(em, "bfd/config/vxlanTunnelApp/nsx"));
  vxlanTunnelTestAppConfigIs(Fetched(em, "bfd/config/vxlanTunnelApp/test"));
}

void Agent::fetchVrfState(Zem::Ptr<Orbis::EntityManager> const& em) {
  nexthopStatusIs(Fetched(*em, "arp/monitorednexthop/input/status/bfd"));
  vrfNexthopStatusDirIs(Fetched(*em, "arp/monitorednexthop/vrf/input/status/bfd"));
  allVrfStatusLocalIs(Fetched(*em, Cell::path("ip/vrf/status/local")));
  allVrfStatusGlobalIs(Fetched(*em, "ip/vrf/status/global"));
  // These two tables are mounted on the spot rather than looked up, which is why this method takes
  // the pointer to the entity manager where the other fetch methods take a reference.
  arpShoalIs(mountTable<Arp::Table::Status>(em, "arp/status"));
  vrfIdMapIs(mountTable<Vrf::VrfIdMap::Status>(em, "vrf/vrfIdMapStatus"));
}

void Agent::fetchAclState(Orbis::EntityManager const& em) {
  aclConfigIs(Fetched(em, "acl/config"));
  serviceAclConfigIs(Fetched(em, "bfd/config/serviceAclConfig"));
  serviceAclStatusIs(Fetched(em, "bfd/status/serviceAclStatus"));
}

// Registrations that another supervisor recorded name its processes. The client machines record
// ours, and fill the interface map again.
void Agent::cleanUpPeerConfig() {
  // Suppose cell 1 recorded the registrations and this agent runs on cell 2: they are all deleted
  // and the record is stamped 2. If the agent restarts on cell 2, the ids match and the
  // registrations stay, so AppSm can compare them with the current requests.
  if (configPeer()->cellId() != Cell::cellId()) {
    ZEM_TRACE_CALL(8, " old cell:{} cell:{}", configPeer()->cellId(), Cell::cellId());
    configPeer()->peerConfigDelAll();
    configPeer()->cellIdIs(Cell::cellId());
  }
  // Emptied whichever cell filled it. AppSm::peerConfigIs lists a peer again even if its
  // configuration already existed, except for vxlan peers.
  configPeer()->intfToPeerConfigMapDelAll();
}

SessionDemuxInputs Agent::demuxInputs(Zem::Ptr<Orbis::EntityManager> const& em,
                                      Zem::Ptr<Zem::Dir> const& bfdConfigApp) const {
  // The accessors are read at the moment of the call, so the state must have been fetched by then.
  // Designated initialisers must follow the order in which SessionDemuxInputs declares its fields,
  // and one that is left out can compile and silently take its default.
  return {
      .configPeer = configPeer(),
      .statusPeer = statusPeer(),
      .operInfoPeer = operInfoPeer(),
      .configBfdLag = configBfdLag(),
      .configIntf = configIntf(),
      .statusIntf = statusIntf(),
      .configGlobal = configGlobal(),
      .configInfo = configInfo(),
      .bfdConfigApp = bfdConfigApp,
      .vxlanTunnelAppConfig = vxlanTunnelAppConfig(),
      .vxlanTunnelTestAppConfig = vxlanTunnelTestAppConfig(),
      .allVrfStatusLocal = allVrfStatusLocal(),
      .allVrfStatusGlobal = allVrfStatusGlobal(),
      .allIntfStatusDir = allIntfStatusDir(),
      .allIntfStatusLocalDir = allIntfStatusLocalDir(),
      .ethPhyIntfStatusDir = ethPhyIntfStatusDir(),
      .ethIntfStatusDir = ethIntfStatusDir(),
      .ipStatus = ipStatus(),
      .ip6Status = ip6Status(),
      .ipConfig = ipConfig(),
      .ip6Config = ip6Config(),
      .ip6EnableOverride = ip6EnableOverride(),
      .l3Status = l3IntfStatusDir(),
      .vrfIdMap = vrfIdMap(),
      .arpShoal = arpShoal(),
      .nexthopStatus = nexthopStatus(),
      .vrfNexthopStatusDir = vrfNexthopStatusDir(),
      .agentRunMode = agentRunMode(),
      .globalDiscriminatorStore = globalDiscriminatorStore(),
      .em = em,
      .kernelMirrorMsg = kernelMirrorMsg(),
      .aclConfig = aclConfig(),
      .serviceAclConfig = serviceAclConfig(),
      .serviceAclStatus = serviceAclStatus(),
  };
}

} // namespace Vigil
