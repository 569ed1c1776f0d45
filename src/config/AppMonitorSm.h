// The root of the watch over the clients' requests, which lie under bfd/config/app as
// application/VRF/entity. It runs an AppVrfMonitorSm for each application, and the agent owns it.
// When its constructor returns, every request that was there has been applied.
#pragma once

#include "config/AppVrfMonitorSm.h"

namespace Vigil {

class AppMonitorSm final : public DirMonitorSm<AppMonitorSm> {
  ZEM_MACHINE(AppMonitorSm);

  AppMonitorSm(Zem::Ptr<Zem::Dir> const& configDir, Zem::Ptr<Bfd::ConfigPeer> configPeer);

private:
  friend DirMonitorSm;

  void handleApp(Zem::Name const& appName);
  void handleEntry(Zem::Name const& appName) { handleApp(appName); }

  Zem::Machines<Zem::Name, AppVrfMonitorSm> appVrfMonitorSm_{this};
};

Zem::Ptr<AppMonitorSm> appMonitorSmFactory(Zem::Ptr<Zem::Dir> const& configDir,
                                           Zem::Ptr<Bfd::ConfigPeer> const& configPeer);

} // namespace Vigil
