// Watches the directory of one application, and runs an AppConfigSm for each VRF directory in it.
// The AppMonitorSm owns it. Removing a directory withdraws nothing.
#pragma once

#include "config/AppConfigSm.h"

namespace Vigil {

class AppVrfMonitorSm final : public Zem::Machine {
  ZEM_MACHINE(AppVrfMonitorSm);

  AppVrfMonitorSm(Zem::Ptr<Zem::Dir> const& appConfigDir, Zem::Name app,
                  Zem::Ptr<Bfd::ConfigPeer> configPeer);

  Zem::Ptr<Zem::Dir> appConfigDir() const { return appConfigDir_.notifier(); }

private:
  ZEM_WATCHER(ZemAppConfigDir, Zem::Dir);

  void handleInitialized();
  void handleAppVrf();
  void handleAppVrf(Zem::Name const& vrfName);

  ZemAppConfigDir appConfigDir_;
  Zem::Name app_;
  Zem::Ptr<Bfd::ConfigPeer> configPeer_;
  Zem::Machines<L3::VrfName, AppConfigSm> appConfigSm_{this};
  bool initialized_ = false;
};

} // namespace Vigil
