// Peers and requests, written briefly.
#pragma once

#include "state/BfdConfig.h"
#include "support/Parsed.h"

namespace Testing {

inline Bfd::Peer peerOn(char const* intf, Bfd::SessionType type = Bfd::SessionType::normal,
                        char const* vrf = "default", char const* ip = "10.0.0.2") {
  // The fields go in the order address, VRF, interface, type, unlike the parameters.
  return {parsed<Pelix::IpGenAddr>(ip), L3::VrfName(vrf), Pelix::IntfId(intf), type};
}

// Give a pid other than 0 if the application is to register at once.
inline Zem::Ptr<Bfd::AppConfig> readyApp(U32 pid, Zem::Name const& name = "config") {
  auto app = Zem::make<Bfd::AppConfig>(name);
  app->appPidIs(pid);
  return app;
}

// Keys come in the map's own order, which ElementsAre compares as it is.
template <class Key, class Value> std::vector<Key> keys(Zem::HashMap<Key, Value> const& map) {
  std::vector<Key> found;
  for (auto const& [key, value] : map) {
    found.push_back(key);
  }
  return found;
}

} // namespace Testing
