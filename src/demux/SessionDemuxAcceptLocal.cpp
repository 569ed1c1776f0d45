// An echo comes back with one of our own addresses as its source, which the kernel takes only on a
// device with accept_local set. The demultiplexer keeps that on for each routed interface with
// echo configured, in every run mode.
#include "demux/SessionDemuxSm.h"
#include "ruvo/ProcSys.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {

void SessionDemuxSm::ZemEchoOnL3IntfStatus::react(Change const& change) {
  change.on(L3::Intf::Status::vrfAttr, [this] { vrfIs(get()->vrf()); });
}

void SessionDemuxSm::ZemEchoOnL3IntfStatus::vrfIs(L3::VrfName vrf) {
  if (vrf != vrf_) {
    handleAcceptLocal(std::exchange(vrf_, vrf), vrf);
  }
}

void SessionDemuxSm::ZemEchoOnL3IntfStatus::handleAcceptLocal(L3::VrfName previous,
                                                              L3::VrfName current) {
  Pelix::IntfId const intf = get()->intfId();
  ZEM_TRACE_CALL(8, ", intf: {}, vrf(prev): {}, vrf(cur): {}", intf, previous, current);
  if (!previous.empty()) {
    owner().setAcceptLocal(previous, intf, false);
  }
  owner().setAcceptLocal(current, intf, true);
}

void SessionDemuxSm::ZemEchoOnL3IntfStatus::handleDel() {
  ZEM_TRACE_CALL(8, ", intf: {}, vrf: {}", get()->intfId(), vrf_);
  owner().setAcceptLocal(vrf_, get()->intfId(), false);
}

void SessionDemuxSm::handleIntfEchoOn() {
  ZEM_TRACE_CALL(8, " : {:d}", initialized_);
  if (!initialized_) {
    return;
  }
  for (auto const& [intf, on] : configIntf_->echoOn()) {
    handleIntfEchoOn(intf);
  }
}

void SessionDemuxSm::handleIntfEchoOn(Pelix::IntfId const& intf) {
  ZEM_TRACE_CALL(8, " for {}", intf);
  auto const status = configIntf_->echoOn(intf) ? l3Status_->intfStatus(intf) : nullptr;
  if (!status) {
    echoOnL3IntfStatusDel(intf);
  } else if (echoOnL3IntfStatus_.is(intf, this, status)) {
    echoOnL3IntfStatus_.find(intf)->vrfIs(status->vrf());
  }
}

// A device that is new, or new to its namespace, has the kernel's default setting.
void SessionDemuxSm::handleIsdnEchoOn(Pelix::IntfId const& intf) {
  ZEM_TRACE_CALL(8, " for {}", intf);
  auto* const watcher = echoOnL3IntfStatus_.find(intf);
  auto const status = l3Status_->intfStatus(intf);
  if (watcher != nullptr && status) {
    watcher->handleAcceptLocal({}, status->vrf());
  }
}

void SessionDemuxSm::echoOnL3IntfStatusDel(Pelix::IntfId const& intf) {
  if (auto* const watcher = echoOnL3IntfStatus_.find(intf)) {
    watcher->handleDel();
    echoOnL3IntfStatus_.del(intf);
  }
}

// An interface that was never written needs no reset.
void SessionDemuxSm::echoOnL3IntfStatusDelAll() {
  for (auto const& [intf, on] : debugAcceptLocalOn_) {
    echoOnL3IntfStatusDel(intf);
  }
  echoOnL3IntfStatus_.delAll();
}

void SessionDemuxSm::setAcceptLocal(L3::VrfName const& vrf, Pelix::IntfId const& intf, bool value) {
  ZEM_TRACE_CALL(8, " value: {:d}", value);
  auto const dir = kernelIntfDir(vrf);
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
                                  networkNamespace(vrf));
  ZEM_TRACE_CALL(9, " setting accept_local in {}/{} to {:d}", Ruvo::V4_PROC_CONF, device.deviceName,
                 value);
  debugAcceptLocalOn_.put(intf, value);
}

} // namespace Vigil
