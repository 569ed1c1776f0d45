// Watches the directory of one application in one VRF, and runs an AppSm for the request entity in
// it. The application's AppVrfMonitorSm owns it. Removing the entity withdraws its requests.
#pragma once

#include <set>

#include "config/AppSm.h"
#include "config/DirMonitorSm.h"

namespace Vigil {

class AppConfigSm final : public DirMonitorSm<AppConfigSm> {
  ZEM_MACHINE(AppConfigSm);

  AppConfigSm(Zem::Ptr<Zem::Dir> const& appVrfConfigDir, Zem::Name app, L3::VrfName vrfName,
              Zem::Ptr<Bfd::ConfigPeer> configPeer);

private:
  friend DirMonitorSm;

  void handleAppVrfConfig(Zem::Name const& name);
  void handleEntry(Zem::Name const& name) { handleAppVrfConfig(name); }
  void addAppConfig(Zem::Ptr<Bfd::AppConfig const> const& appConfig);
  void deleteAppConfig();
  bool serves(Zem::Name const& name) const;

  Zem::Name const app_;
  L3::VrfName const vrfName_;
  Zem::Child<AppSm, Zem::Ptr<Bfd::AppConfig const>, Zem::Name, L3::VrfName,
             Zem::Ptr<Bfd::ConfigPeer>>
      appSm_{this};
  // Entries of another kind. Their removal must not pass for that of the request entity.
  std::set<Zem::Name> strays_;
};

} // namespace Vigil
