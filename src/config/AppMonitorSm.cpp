#include "config/AppMonitorSm.h"

#include <fmt/format.h>

#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilAppSm");

namespace Vigil {

void AppMonitorSm::ZemConfigDir::react(Change const& change) {
  change.on(Zem::Dir::entryAttr, &Self::handleApp);
}

AppMonitorSm::AppMonitorSm(Zem::Ptr<Zem::Dir> const& configDir,
                           Zem::Ptr<Bfd::ConfigPeer> configPeer)
    : configDir_(this, configDir), configPeer_(std::move(configPeer)) {
  handleInitialized();
}

void AppMonitorSm::handleInitialized() {
  ZEM_TRACE_CALL(8);
  handleApp();
}

void AppMonitorSm::handleApp() {
  ZEM_TRACE_CALL(8);
  ZEM_ASSERT(configDir());
  for (auto const& [name, entity] : configDir_->entityPtr()) {
    handleApp(name);
  }
}

void AppMonitorSm::handleApp(Zem::Name const& appName) {
  ZEM_TRACE_CALL(8, "app name : {}", appName);
  auto const dir = Zem::dynamicCast<Zem::Dir>(configDir_->entityRef(appName));
  ZEM_TRACE(8, "  appConfigDir {} appConfigEntry {}", dir ? dir->name() : "",
            fmt::ptr(configDir_->entry(appName)));
  if (dir) {
    ZEM_TRACE(9, "Creating app monitor for {}", appName);
    auto const machine = appVrfMonitorSm_.is(appName, dir, appName, configPeer_);
    Zem::requireSameInput("_appConfigDir", *dir, *machine->appConfigDir());
  } else {
    ZEM_TRACE(9, "Deleting app monitor for {}", appName);
    appVrfMonitorSm_.del(appName);
  }
}

Zem::Ptr<AppMonitorSm> appMonitorSmFactory(Zem::Ptr<Zem::Dir> const& configDir,
                                           Zem::Ptr<Bfd::ConfigPeer> const& configPeer) {
  return AppMonitorSm::AppMonitorSmIs(configDir, configPeer);
}

} // namespace Vigil
