// Watches the directory of one application, and runs an AppConfigSm for each VRF directory in it.
// The AppMonitorSm owns it. Removing a directory withdraws nothing.
#pragma once

#include "config/AppConfigSm.h"

namespace Vigil {

class AppVrfMonitorSm final : public DirMonitorSm<AppVrfMonitorSm> {
  ZEM_MACHINE(AppVrfMonitorSm);

  AppVrfMonitorSm(Zem::Ptr<Zem::Dir> const& appConfigDir, Zem::Name app,
                  Zem::Ptr<Bfd::ConfigPeer> configPeer);

private:
  friend DirMonitorSm;

  void handleAppVrf(Zem::Name const& vrfName);
  void handleEntry(Zem::Name const& vrfName) { handleAppVrf(vrfName); }

  Zem::Name const app_;
  Zem::Machines<L3::VrfName, AppConfigSm> appConfigSm_{this};
};

} // namespace Vigil
