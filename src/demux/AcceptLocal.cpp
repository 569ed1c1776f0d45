/*
 * Turns echo configuration and the VRF of routed interfaces into writes of one kernel setting for
 * each device. handleIntfEchoOn decides which interfaces have a watcher, and the watcher remembers
 * the VRF it last applied. A move between VRFs goes through vrfIs, while a device event goes
 * through handleIsdnEchoOn and writes again in the same VRF. Both end in setAcceptLocal, which
 * skips the write while the VRF or the device is missing. A watcher must get handleDel before it
 * is removed, or the setting stays on.
 */
#include "demux/AcceptLocal.h"

#include "ruvo/ProcSys.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {

AcceptLocal::AcceptLocal(VrfDevices const* vrfDevices, Zem::Ptr<KernelAccess> kernelAccess,
                         Zem::Ptr<Bfd::ConfigIntf const> configIntf,
                         Zem::Ptr<L3::Intf::StatusDir const> l3Status)
    : vrfDevices_(vrfDevices), kernelAccess_(std::move(kernelAccess)),
      configIntf_(std::move(configIntf)), l3Status_(std::move(l3Status)) {}

void AcceptLocal::ZemEchoOnL3IntfStatus::react(Change const& change) {
  change.on(L3::Intf::Status::vrfAttr, [this] { vrfIs(get()->vrf()); });
}

// The new VRF is stored even if setAcceptLocal then finds no device; handleIsdnEchoOn makes up for
// that write later.
void AcceptLocal::ZemEchoOnL3IntfStatus::vrfIs(L3::VrfName vrf) {
  if (vrf != vrf_) {
    handleAcceptLocal(std::exchange(vrf_, vrf), vrf);
  }
}

void AcceptLocal::ZemEchoOnL3IntfStatus::handleAcceptLocal(L3::VrfName previous,
                                                           L3::VrfName current) {
  Pelix::IntfId const intf = get()->intfId();
  ZEM_TRACE_CALL(8, ", intf: {}, vrf(prev): {}, vrf(cur): {}", intf, previous, current);
  // Off in the old VRF comes before on in the new one. Moving from red to blue writes 0 in red,
  // then 1 in blue, and debugAcceptLocalOn_, which is keyed by interface alone, ends as true. A
  // first application has no previous VRF and only switches on.
  if (!previous.empty()) {
    owner().setAcceptLocal(previous, intf, false);
  }
  owner().setAcceptLocal(current, intf, true);
}

void AcceptLocal::ZemEchoOnL3IntfStatus::handleDel() {
  ZEM_TRACE_CALL(8, ", intf: {}, vrf: {}", get()->intfId(), vrf_);
  // Uses the remembered VRF, where the setting was applied, and not the current one of the status.
  owner().setAcceptLocal(vrf_, get()->intfId(), false);
}

void AcceptLocal::handleIntfEchoOn() {
  for (auto const& [intf, on] : configIntf_->echoOn()) {
    handleIntfEchoOn(intf);
  }
}

void AcceptLocal::handleIntfEchoOn(Pelix::IntfId const& intf) {
  ZEM_TRACE_CALL(8, " for {}", intf);
  // Echo switched off and a missing L3 status both give null here, and both end in removal of the
  // watcher.
  auto const status = configIntf_->echoOn(intf) ? l3Status_->intfStatus(intf) : nullptr;
  if (!status) {
    echoOnL3IntfStatusDel(intf);
  } else if (echoOnL3IntfStatus_.is(intf, this, status)) {
    echoOnL3IntfStatus_.find(intf)->vrfIs(status->vrf());
  }
}

void AcceptLocal::handleIsdnEchoOn(Pelix::IntfId const& intf) {
  ZEM_TRACE_CALL(8, " for {}", intf);
  auto* const watcher = echoOnL3IntfStatus_.find(intf);
  auto const status = l3Status_->intfStatus(intf);
  if (watcher != nullptr && status) {
    // Goes around vrfIs, which would return early because the VRF has not changed. The empty
    // previous VRF leaves out the switching off.
    watcher->handleAcceptLocal({}, status->vrf());
  }
}

void AcceptLocal::echoOnL3IntfStatusDel(Pelix::IntfId const& intf) {
  if (auto* const watcher = echoOnL3IntfStatus_.find(intf)) {
    watcher->handleDel();
    echoOnL3IntfStatus_.del(intf);
  }
}

void AcceptLocal::echoOnL3IntfStatusDelAll() {
  // Interfaces stay in this map after their reset, with the value false. For one whose watcher has
  // already gone, the call finds nothing and writes nothing.
  for (auto const& [intf, on] : debugAcceptLocalOn_) {
    echoOnL3IntfStatusDel(intf);
  }
  echoOnL3IntfStatus_.delAll();
}

void AcceptLocal::setAcceptLocal(L3::VrfName const& vrf, Pelix::IntfId const& intf, bool value) {
  ZEM_TRACE_CALL(8, " value: {:d}", value);
  auto const dir = vrfDevices_->kernelIntfDir(vrf);
  if (!dir) {
    ZEM_TRACE_CALL(9, " missing kernelIntfDir, vrf: {}", vrf);
    return;
  }
  auto const device = dir->intfStatusAndDeviceName(intf);
  if (!device.intfStatus) {
    ZEM_TRACE_CALL(9, " missing isdn, vrf: {}, intf: {}", vrf, intf);
    return;
  }
  kernelAccess_->writeIpv4Setting(device.deviceName, "accept_local", value ? "1" : "0",
                                  vrfDevices_->networkNamespace(vrf));
  ZEM_TRACE_CALL(9, " setting accept_local in {}/{} to {:d}", Ruvo::V4_PROC_CONF, device.deviceName,
                 value);
  // Reached only past both early returns, so an interface whose device was never found does not
  // appear here.
  debugAcceptLocalOn_.put(intf, value);
}

} // namespace Vigil
