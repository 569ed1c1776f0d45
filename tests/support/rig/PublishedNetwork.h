// A switch's VRFs, devices and aggregates as one host process publishes them, in the host's order
// and through the host's own PublishedInterface.
#pragma once

#include "state/BfdConfig.h"
#include "state/Vrf.h"
#include "support/rig/Supervisor.h"
#include "vigild/PublishedInterface.h"

namespace Testing {

class PublishedNetwork {
public:
  PublishedNetwork(Orbis::EntityManager& em, Supervisor& supervisor);

  // Publishes only what differs.
  void update(Switch const& owner);

private:
  struct Published {
    Vigild::Link link;
    std::string vrf;
    std::optional<Vigild::PublishedInterface> interface;
  };

  void releasePorts(Switch const& owner);
  void withdrawDevices(Switch const& owner);
  void removeVrfs(Switch const& owner);
  void addVrfs(Switch const& owner);
  void publishAggregates(Switch const& owner);
  void publish(Device const& device, bool up);
  static void updateAddresses(Published& published, Device const& device);
  static void updateNeighbours(Published& published, Device const& device);
  void enlistPorts(Switch const& owner);

  Orbis::EntityManager& em_;
  Supervisor& supervisor_;
  Zem::Ptr<Vrf::VrfIdMap::Status> vrfIds_;
  Zem::Ptr<Ip::AllVrfStatusGlobal> globalVrfs_;
  Zem::Ptr<Ip::AllVrfStatusLocal> localVrfs_;
  Zem::Ptr<Bfd::ConfigBfdLag> aggregates_;
  U32 nextVrfId_ = 0;
  std::map<std::string, Vigild::InterfaceTables> vrfs_;
  std::map<std::string, Published> devices_;
};

} // namespace Testing
