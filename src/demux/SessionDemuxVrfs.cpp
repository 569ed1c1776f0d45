// The demultiplexer's VRFs: each gets its root, its channel to the engine and its view of the
// kernel's devices when it becomes active, and loses them when it goes.
#include "demux/NetlinkSm.h"
#include "demux/SessionDemuxSm.h"
#include "shoal/Mount.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {
namespace {

// The agent is itself a client application, under this name.
constexpr char const* ownAppName = "bfd";

Zem::String8 kernelNetInfoPath(Pelix::NamespaceName ns) {
  return "kni/ns/" + ns.stringValue() + "/status";
}

} // namespace

void SessionDemuxSm::ZemAllVrfStatusLocal::react(Change const& change) {
  change.on(Ip::AllVrfStatusLocal::vrfAttr, &Self::watchVrfStatusLocal);
}

void SessionDemuxSm::ZemVrfStatusLocal::react(Change const& change) {
  change.on(Ip::VrfStatusLocal::stateAttr, [this] { owner().handleVrfState(*get()); });
}

void SessionDemuxSm::ZemVr::react(Change const& change) {
  change.on(VrfRoot::kernelIntfDirAttr,
            [this] { kernelIntfDir.notifierIs(get()->kernelIntfDir()); });
}

void SessionDemuxSm::ZemKernelIntfDir::react(Change const& change) {
  change.on(Interface::DeviceIntfStatusDir::intfStatusAndDeviceNameAttr, &Self::handleIfIndex);
  change.on(Interface::DeviceIntfStatusDir::intfStatusAndDeviceNameAttr, &Self::handleIsdnEchoOn);
}

void SessionDemuxSm::watchVrfStatusLocal(L3::VrfName const& vrf) {
  auto const status = allVrfStatusLocal_->vrf(vrf);
  if (vrfStatusLocal_.is(vrf, this, status)) {
    handleVrfState(*status);
  } else if (!status) {
    ZEM_TRACE_CALL(8, " for {}, initialized : {:d}", vrf, initialized_);
    handleVrfDel(vrf);
  }
}

void SessionDemuxSm::handleVrfState(Ip::VrfStatusLocal const& status) {
  L3::VrfName const vrf = status.vrfName();
  ZEM_TRACE_CALL(8, " for {}, initialized : {:d}", vrf, initialized_);
  if (!initialized_) {
    return;
  }
  if (status.state() == Ip::VrfState::active) {
    ZEM_TRACE(9, " Vrf is Active:{}", vrf);
    handleVrf(vrf);
  } else if (status.state() == Ip::VrfState::deleting) {
    ZEM_TRACE(9, " Vrf is deleting: {}", vrf);
    handleVrf(vrf);
  } else {
    ZEM_TRACE(9, " Vrf is in State : {} : {}", status.state(), vrf);
  }
}

void SessionDemuxSm::handleVrf(L3::VrfName const& vrf) {
  ZEM_TRACE_CALL(8, ", vrf : {}", vrf);
  auto const status = allVrfStatusLocal_->vrf(vrf);
  if (vrf.isDefault() || (status && status->state() == Ip::VrfState::active)) {
    handleVrfCreate(vrf);
  } else {
    handleVrfDel(vrf);
  }
}

void SessionDemuxSm::handleVrfCreate(L3::VrfName const& vrf) {
  ZEM_TRACE_CALL(8, " vrf is active setting root: {}", vrf);
  if (!needsSetUp(vrf)) {
    return;
  }
  // What a set-up that stopped part-way has left.
  doRemoveVrfResources(vrf);

  Pelix::NamespaceName const ns = networkNamespace(vrf);
  auto const root = vrfRootIs(
      vrf, NetlinkSm::NetlinkSmIs(vrf, allVrfStatusLocal_.notifier(), *engineAccess_, this));
  if (active()) {
    appVrfConfigInit(vrf);
    statusPeer_->vrfNsMapIs(vrf, ns);
  }
  vrfNsMap_.put(vrf, ns);
  root->kernelIntfDirIs(vrf.stringValue());
  if (active()) {
    doServeVrf(*root);
  }
  doTrackKernelInterfaces(*root, ns);
  root->initializedIs(true);
  doCatchUp(vrf);
}

bool SessionDemuxSm::needsSetUp(L3::VrfName const& vrf) const {
  if (auto const root = vrfRoot(vrf); root && root->initialized()) {
    ZEM_TRACE(9, " vrfRoot: {} already initialized", vrf);
    return false;
  }
  if (!vrf.isDefault() &&
      !(inputs_.allVrfStatusGlobal->vrf().contains(vrf) && !networkNamespace(vrf).empty())) {
    ZEM_TRACE(9, " vrf : {} not in vrfStatusGlobal nor vrfStatusLocal", vrf);
    return false;
  }
  return true;
}

// Creating a root hands the VRF's peers to the session lifecycle.
Zem::Ptr<VrfRoot> SessionDemuxSm::vrfRootIs(L3::VrfName const& vrf,
                                            Zem::Ptr<NetlinkSm> const& netlinkSm) {
  auto root = vrfRootFactory(vrf, netlinkSm);
  vrfRoot_.put(vrf, root);
  vr_.is(vrf, this, root);
  handleVrfPeer(vrf);
  return root;
}

// The part of a root that only the active supervisor has.
void SessionDemuxSm::doServeVrf(VrfRoot& root) {
  L3::VrfName const vrf = root.vrfName();
  root.arpSmIs(vrf, inputs_.statusIntf, inputs_.configPeer,
               vrf.isDefault() ? inputs_.nexthopStatus
                               : inputs_.vrfNexthopStatusDir->vrfStatusIs(vrf.stringValue()));
  if (vrf.isDefault()) {
    root.vxlanTunnelAppConfigIs(vxlanTunnelAppConfig_.notifier());
    root.vxlanTunnelTestAppConfigIs(vxlanTunnelTestAppConfig_.notifier());
  }
}

void SessionDemuxSm::doTrackKernelInterfaces(VrfRoot const& root, Pelix::NamespaceName ns) {
  Zem::String8 const path = kernelNetInfoPath(ns);
  ZemShoal::Mount mount(inputs_.em);
  mount.handleInitialized();
  mount.doMount(path, Orbis::type<KernelNetInfo::Status>, {ZemShoal::MountInfo::namespaceReader});
  intfStatusManagerRoot_->intfStatusManagerIs(root.kernelIntfDir(),
                                              mount.getEntity<KernelNetInfo::Status>(path), ns);
}

// What could not be done while the VRF had no root.
void SessionDemuxSm::doCatchUp(L3::VrfName const& vrf) {
  if (active()) {
    doReconcileLocalRoutes(vrf);
  } else {
    handleKernelMirrorMsgVrfTx(vrf);
    handleKernelMirrorMsgVrfRx(vrf);
  }
  if (vrf.isDefault()) {
    handleDebugLevel();
  }
}

// The VRF's sessions stay. What they send is dropped until it has a root again.
void SessionDemuxSm::handleVrfDel(L3::VrfName const& vrf) {
  ZEM_TRACE_CALL(8, " for vrf: {}", vrf);
  doRemoveVrfResources(vrf);
  if (!active()) {
    ZEM_TRACE(9, " return on standby");
    return;
  }
  appVrfConfigDel(vrf);
}

void SessionDemuxSm::doRemoveVrfResources(L3::VrfName const& vrf) {
  auto const root = vrfRoot(vrf);
  if (!root) {
    return;
  }
  ZEM_TRACE(9, " vrfRoot exists, removing.");
  doUntrackKernelInterfaces(vrfNsMap_.get(vrf));
  root->netlinkSm()->handleDelete();
  root->kernelIntfDirDel();
  if (active()) {
    statusPeer_->vrfNsMapDel(vrf);
    doRemoveLocalRoutes(vrf);
  }
  vrfNsMap_.take(vrf);
  vrfRoot_.take(vrf);
  vr_.del(vrf);
  stopAwaitingSync(*root);
}

void SessionDemuxSm::doUntrackKernelInterfaces(Pelix::NamespaceName ns) {
  intfStatusManagerRoot_->intfStatusManagerDel(ns);
  ZemShoal::Mount mount(inputs_.em);
  mount.handleInitialized();
  mount.doUnmount(kernelNetInfoPath(ns));
}

void SessionDemuxSm::appVrfConfigInit(L3::VrfName const& vrf) {
  ZEM_TRACE_CALL(8, " vrf : {}", vrf);
  auto const root = vrfRoot(vrf);
  if (!root) {
    return;
  }
  auto dir = appVrfDir(vrf);
  if (!dir) {
    ZEM_TRACE(9, " creating BFD app vrf dir for {}", vrf);
    dir = inputs_.bfdConfigApp->entityIs<Zem::Dir>(vrf.stringValue());
  }
  auto bfdAppVrfConfigEntry = Zem::dynamicCast<Bfd::AppConfig>(dir->entityRef(ownAppName));
  if (!bfdAppVrfConfigEntry) {
    ZEM_TRACE(9, " creating BFD app config for vrf {}", vrf);
    bfdAppVrfConfigEntry = dir->entityIs<Bfd::AppConfig>(ownAppName);
    ZEM_ASSERT(bfdAppVrfConfigEntry);
    bfdAppVrfConfigEntry->appPidIs(1);
  }
  root->bfdAppConfigIs(bfdAppVrfConfigEntry);
}

void SessionDemuxSm::appVrfConfigDel(L3::VrfName const& vrf) {
  auto const dir = appVrfDir(vrf);
  if (!dir) {
    return;
  }
  ZEM_TRACE(9, " remove Bfd's own appConfig for vrf : {}", vrf);
  if (auto const config = Zem::dynamicCast<Bfd::AppConfig>(dir->entityRef(ownAppName))) {
    config->peerConfigVerDelAll();
  }
  dir->entityPtrDel(ownAppName);
  inputs_.bfdConfigApp->entityPtrDel(vrf.stringValue());
}

Zem::Ptr<Zem::Dir> SessionDemuxSm::appVrfDir(L3::VrfName const& vrf) const {
  return Zem::dynamicCast<Zem::Dir>(inputs_.bfdConfigApp->entityRef(vrf.stringValue()));
}

Zem::Ptr<Interface::DeviceIntfStatusDir const>
SessionDemuxSm::kernelIntfDir(L3::VrfName const& vrf) const {
  ZEM_TRACE_CALL(8, " (vrf={}) : {:d}", vrf, initialized_);
  auto const root = vrfRoot(vrf);
  return root ? root->kernelIntfDir() : nullptr;
}

// An unknown VRF gets the empty name, which cannot be entered. It must not get the default one.
Pelix::NamespaceName SessionDemuxSm::networkNamespace(L3::VrfName const& vrf) const {
  ZEM_TRACE_CALL(8, " (vrf={}) : {:d}", vrf, initialized_);
  Pelix::NamespaceName ns;
  if (vrf.isDefault()) {
    ns = Pelix::NamespaceName::defaultNamespace();
  } else if (auto const status = allVrfStatusLocal_->vrf(vrf)) {
    ns = status->networkNamespace();
  }
  ZEM_TRACE(9, " vrf: {} ns: {}", vrf, ns);
  return ns;
}

} // namespace Vigil
