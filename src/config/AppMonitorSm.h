// The root of the watch over the clients' requests, which lie under bfd/config/app as
// application/VRF/entity. It runs an AppVrfMonitorSm for each application, and the agent owns it.
// When its constructor returns, every request that was there has been applied.
#pragma once

#include "config/AppVrfMonitorSm.h"

namespace Vigil {

class AppMonitorSm final : public Zem::Machine {
  ZEM_MACHINE(AppMonitorSm);

  AppMonitorSm(Zem::Ptr<Zem::Dir> const& configDir, Zem::Ptr<Bfd::ConfigPeer> configPeer);

  Zem::Ptr<Zem::Dir> configDir() const { return configDir_.notifier(); }

private:
  ZEM_WATCHER(ZemConfigDir, Zem::Dir);

  void handleInitialized();
  void handleApp();
  void handleApp(Zem::Name const& appName);

  ZemConfigDir configDir_;
  Zem::Ptr<Bfd::ConfigPeer> configPeer_;
  Zem::Machines<Zem::Name, AppVrfMonitorSm> appVrfMonitorSm_{this};
};

Zem::Ptr<AppMonitorSm> appMonitorSmFactory(Zem::Ptr<Zem::Dir> const& configDir,
                                           Zem::Ptr<Bfd::ConfigPeer> const& configPeer);

} // namespace Vigil
