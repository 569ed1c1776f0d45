// The machine's network as the agent sees it: the VRFs, interfaces and aggregates of the file,
// joined with the kernel's state and kept in step with both. The host owns it.
#pragma once

#include "vigild/Aggregates.h"

namespace Vigild {

class Network {
public:
  Network(Orbis::EntityManager& em, Engine& engine);

  // Throws unless every VRF has a namespace of its own that can be entered.
  static void check(Config const& config);

  bool wouldRemoveVrf(Config const& config) const;
  void apply(Config const& config);

  // Tells a new engine all that the old one knew.
  void reattach();

  // Has the kernel find the neighbour's MAC address, unless it knows it.
  void resolve(Pelix::IntfId const& intf, Pelix::IpGenAddr const& neighbor);

private:
  PublishedVrf& addVrf(L3::VrfName const& name, Pelix::NamespaceName const& netns);
  void removeVrf(L3::VrfName name);
  void addMissingVrfs(Config const& config);
  std::vector<L3::VrfName> vrfsGoneFrom(Config const& config) const;

  void withdrawIfStale(PublishedVrf& vrf, Zem::String8 const& device);
  void publish(PublishedVrf& vrf, Zem::String8 const& device);
  void forEachDevice(void (Network::*step)(PublishedVrf&, Zem::String8 const&));

  Orbis::EntityManager& em_;
  Engine& engine_;
  Zem::Ptr<Interface::AllIntfStatusLocalDir const> devices_;
  U32 nextVrfId_ = 0;
  std::map<L3::VrfName, PublishedVrf> vrfs_;
  Aggregates aggregates_;
};

} // namespace Vigild
