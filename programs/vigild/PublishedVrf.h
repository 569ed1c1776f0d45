// One network namespace, published as a VRF for as long as this object lives, together with those
// of its devices that are interfaces: the ones in the file, and in the default VRF all the others
// too. The Network owns it, and decides when each device is looked at.
#pragma once

#include <unordered_map>

#include "state/Vrf.h"
#include "vigild/Config.h"
#include "vigild/PublishedInterface.h"

namespace Vigild {

class PublishedVrf : KernelState::Observer {
public:
  using LinkHandler = std::function<void(PublishedVrf&, Zem::String8 const& device)>;

  // The engine has to serve the namespace already: the agent sets the VRF up before this returns.
  PublishedVrf(Orbis::EntityManager& em, L3::VrfName const& name, U32 id,
               Pelix::NamespaceName const& netns, LinkHandler onLink);
  ~PublishedVrf() override;

  L3::VrfName const& name() const { return tables_.vrf; }
  Pelix::NamespaceName const& netns() const { return tables_.netns; }
  KernelState& kernel() { return kernel_; }

  // False once the namespace has been deleted, even if another has been given its name.
  bool current() const;

  // Takes effect for each device as it is withdrawn and published.
  void interfacesAre(Config::Interfaces const& interfaces);
  // The empty id for a device that is no interface.
  Pelix::IntfId interfaceOf(Zem::String8 const& device) const;

  void withdrawIfStale(Zem::String8 const& device);
  void publish(Zem::String8 const& device);

private:
  struct Named {
    Pelix::IntfId id;
    bool routed;
  };

  void onLink(Zem::String8 const& device) override { onLink_(*this, device); }
  void onAddress(Link const& link, Pelix::IpGenAddrWithMask const& address) override;
  void onNeighbor(Link const& link, Pelix::IpGenAddr const& address) override;
  PublishedInterface* published(Link const& link);

  U64 const inode_;
  KernelState kernel_;
  InterfaceTables const tables_;
  Zem::Ptr<Vrf::VrfIdMap::Status> ids_;
  Zem::Ptr<Ip::AllVrfStatusGlobal> global_;
  Zem::Ptr<Ip::AllVrfStatusLocal> local_;
  LinkHandler onLink_;
  std::unordered_map<Zem::String8, Named> namedDevices_;
  std::set<Zem::String8> takenNames_;                     // by the file's interfaces, in any VRF
  std::map<Zem::String8, PublishedInterface> interfaces_; // by device
};

// What tells one network namespace from another. Throws std::system_error for one that cannot be
// entered.
U64 namespaceInode(Pelix::NamespaceName const& netns);

} // namespace Vigild
