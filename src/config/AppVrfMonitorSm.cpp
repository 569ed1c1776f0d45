/*
 * Checks that an entry's name can be a VRF name, then has followSubdirectory start or drop the
 * AppConfigSm for it; a name that does not parse never reaches the child machines.
 */
#include "config/AppVrfMonitorSm.h"

#include <fmt/format.h>

#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilAppSm");

namespace Vigil {

AppVrfMonitorSm::AppVrfMonitorSm(Zem::Ptr<Zem::Dir> const& appConfigDir, Zem::Name app,
                                 Zem::Ptr<Bfd::ConfigPeer> configPeer)
    : DirMonitorSm(appConfigDir, "appConfigDir()", std::move(configPeer)), app_(std::move(app)) {
  handleInitialized();
}

void AppVrfMonitorSm::handleAppVrf(Zem::Name const& vrfName) {
  ZEM_TRACE_CALL(8, " (app={}) vrf: {} : {}", app_, vrfName, initialized());
  // The client chose the name, and it will still be there at the next start.
  auto const vrf = L3::VrfName::parse(vrfName);
  if (!vrf) {
    ZEM_TRACE(0, "Ignoring {}/{}: too long for the name of a VRF", app_, vrfName);
    return;
  }
  auto const dir = subdirectory(vrfName);
  if (dir) {
    ZEM_TRACE(9, "Creating app/vrf monitor for {} (app={})", vrfName, app_);
  } else {
    ZEM_TRACE(9, "Deleting app/vrf monitor for {}/{}", app_, vrfName);
  }
  // The parsed name is both the key and a constructor argument, while the raw one goes into the
  // label: application "a" and VRF "red" give "a/red".
  followSubdirectory(appConfigSm_, dir, fmt::format("{}/{}", app_, vrfName), *vrf, app_, *vrf,
                     configPeer());
}

} // namespace Vigil
