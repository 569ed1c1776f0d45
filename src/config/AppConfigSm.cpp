/*
 * Reduces the entries of one application's VRF directory to at most one running AppSm. An event
 * carries just a name, so handleAppVrfConfig looks the entry up afresh and decides from its type
 * whether to start the machine or stop it. Stopping withdraws the requests first and drops the
 * machine second.
 */
#include "config/AppConfigSm.h"

#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilAppSm");

namespace Vigil {

AppConfigSm::AppConfigSm(Zem::Ptr<Zem::Dir> const& appVrfConfigDir, Zem::Name app,
                         L3::VrfName vrfName, Zem::Ptr<Bfd::ConfigPeer> configPeer)
    : DirMonitorSm(appVrfConfigDir, "appVrfConfigDir()", std::move(configPeer)),
      app_(std::move(app)), vrfName_(vrfName) {
  // Called here and not from the base constructor, because the handlers use app_ and vrfName_,
  // which are initialised after the base.
  handleInitialized();
}

void AppConfigSm::handleAppVrfConfig(Zem::Name const& name) {
  ZEM_TRACE_CALL(8, " name : {}, initialized : {}", name, initialized());
  ZEM_TRACE_CALL(9, " name : {}, app : {}, vrf : {}", name, app_, vrfName_);
  auto const entity = dir()->entityPtr(name);
  // Erased on arrival and inserted again below if the entry is still of another kind, so the flag
  // tells what the name was before this event.
  bool const wasStray = strays_.erase(name) != 0;
  if (auto const appConfig = Zem::dynamicCast<Bfd::AppConfig const>(entity)) {
    addAppConfig(appConfig);
    return;
  }
  if (entity) {
    ZEM_TRACE(0, "Ignoring {}/{}/{}: not an AppConfig", app_, vrfName_, name);
    strays_.insert(name);
  }
  if (entity ? serves(name) : !wasStray) {
    deleteAppConfig();
  }
}

void AppConfigSm::addAppConfig(Zem::Ptr<Bfd::AppConfig const> const& appConfig) {
  if (appSm_ && !serves(appConfig->name())) {
    ZEM_TRACE(0, "Ignoring {}/{}/{}: a second AppConfig", app_, vrfName_, appConfig->name());
    return;
  }
  ZEM_TRACE(9, " AppConfig entity ADD {}, app: {}, vrf: {}", appConfig->name(), app_, vrfName_);
  appSm_.is(appConfig, app_, vrfName_, configPeer());
}

void AppConfigSm::deleteAppConfig() {
  if (auto const appSm = appSm_.get()) {
    ZEM_TRACE(9, " AppConfig entity DELETE , app: {}, vrf: {}", app_, vrfName_);
    // It listens to the last: the end of one session may make the application withdraw another.
    appSm->deleteAllPeers();
    appSm_.del();
  }
}

bool AppConfigSm::serves(Zem::Name const& name) const {
  return appSm_ && appSm_->appConfig()->name() == name;
}

} // namespace Vigil
