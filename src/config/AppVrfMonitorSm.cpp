#include "config/AppVrfMonitorSm.h"

#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilAppSm");

namespace Vigil {

void AppVrfMonitorSm::ZemAppConfigDir::react(Change const& change) {
  change.on(Zem::Dir::entityPtrAttr, &Self::handleAppVrf);
}

AppVrfMonitorSm::AppVrfMonitorSm(Zem::Ptr<Zem::Dir> const& appConfigDir, Zem::Name app,
                                 Zem::Ptr<Bfd::ConfigPeer> configPeer)
    : appConfigDir_(this, appConfigDir), app_(std::move(app)), configPeer_(std::move(configPeer)) {
  handleInitialized();
}

void AppVrfMonitorSm::handleInitialized() {
  ZEM_TRACE_CALL(8);
  initialized_ = true;
  handleAppVrf();
}

void AppVrfMonitorSm::handleAppVrf() {
  ZEM_TRACE_CALL(8, " (app={}) : {}", app_, initialized_);
  ZEM_ASSERT(appConfigDir());
  for (auto const& [name, entity] : appConfigDir_->entityPtr()) {
    handleAppVrf(name);
  }
}

void AppVrfMonitorSm::handleAppVrf(Zem::Name const& vrfName) {
  ZEM_TRACE_CALL(8, " (app={}) vrf: {} : {}", app_, vrfName, initialized_);
  // The client chose the name, and it will still be there at the next start.
  auto const vrf = L3::VrfName::parse(vrfName);
  if (!vrf) {
    ZEM_TRACE(0, "Ignoring {}/{}: too long for the name of a VRF", app_, vrfName);
    return;
  }
  if (auto const dir = Zem::dynamicCast<Zem::Dir>(appConfigDir_->entityPtr(vrfName))) {
    ZEM_TRACE(9, "Creating app/vrf monitor for {} (app={})", vrfName, app_);
    auto const machine = appConfigSm_.is(*vrf, dir, app_, *vrf, configPeer_);
    Zem::requireSameInput("_appVrfConfigDir", *dir, *machine->appVrfConfigDir());
  } else {
    ZEM_TRACE(9, "Deleting app/vrf monitor for {}/{}", app_, vrfName);
    appConfigSm_.del(*vrf);
  }
}

} // namespace Vigil
