/*
 * Keeps one AppVrfMonitorSm for each application directory under the root: handleApp resolves the
 * name that it is given, and followSubdirectory starts or drops the child to match.
 */
#include "config/AppMonitorSm.h"

#include <fmt/format.h>

#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilAppSm");

namespace Vigil {

AppMonitorSm::AppMonitorSm(Zem::Ptr<Zem::Dir> const& configDir,
                           Zem::Ptr<Bfd::ConfigPeer> configPeer)
    : DirMonitorSm(configDir, "configDir()", std::move(configPeer)) {
  handleInitialized();
}

// Anything else than a directory counts as no application at all.
void AppMonitorSm::handleApp(Zem::Name const& appName) {
  ZEM_TRACE_CALL(8, "app name : {}", appName);
  auto const appDir = subdirectory(appName);
  ZEM_TRACE(8, "  appConfigDir {} appConfigEntry {}", appDir ? appDir->name() : "",
            fmt::ptr(dir()->entry(appName)));
  if (appDir) {
    ZEM_TRACE(9, "Creating app monitor for {}", appName);
  } else {
    ZEM_TRACE(9, "Deleting app monitor for {}", appName);
  }
  // A null appDir stands for a removed entry and for one that is no directory, so one call covers
  // both. The name serves as label, as key and as the child's constructor argument.
  followSubdirectory(appVrfMonitorSm_, appDir, appName, appName, appName, configPeer());
}

Zem::Ptr<AppMonitorSm> appMonitorSmFactory(Zem::Ptr<Zem::Dir> const& configDir,
                                           Zem::Ptr<Bfd::ConfigPeer> const& configPeer) {
  return AppMonitorSm::AppMonitorSmIs(configDir, configPeer);
}

} // namespace Vigil
