// The link aggregates of the file, published with the ports that the kernel lists under each bond
// or bridge. It also tells the engine of those that are routed in another VRF. The Network owns it.
#pragma once

#include <unordered_map>

#include "state/BfdConfig.h"
#include "vigild/Engine.h"
#include "vigild/PublishedVrf.h"

namespace Vigild {

class Aggregates {
public:
  // Ports are always devices of `home`, the default VRF.
  Aggregates(Orbis::EntityManager& em, Engine& engine, PublishedVrf& home);

  // Takes effect for each port as it is released and enlisted.
  void interfacesAre(Config::Interfaces const& interfaces);

  // These go before and after a device of `home` is published anew. A port has to be known to the
  // agent when it joins or leaves, and to be no member by the time that its session ends: a link
  // that has lost its carrier is no failure for BFD to report.
  void release(Zem::String8 const& device);
  void enlist(Zem::String8 const& device);

  // If this device of another VRF is an aggregate, the engine is told where it now is.
  void locate(PublishedVrf& vrf, Zem::String8 const& device);
  // For a VRF that goes, or an engine that is new: the engine no longer knows its aggregates.
  void forgetLocations(L3::VrfName const& vrf);

private:
  struct Location {
    Pelix::NamespaceName netns;
    U32 ifIndex = 0;
    U32 master = 0;

    bool operator==(Location const&) const = default;
  };

  struct Aggregate {
    bool is(Config::Binding const& other) const {
      return std::tie(binding.vrf, binding.device, binding.aggregate) ==
             std::tie(other.vrf, other.device, other.aggregate);
    }

    Pelix::IntfId id;
    Config::Binding binding;
    U32 master = 0;
    Location told;
  };

  struct Port {
    Pelix::IntfId id;
    U32 ifIndex = 0;
    Pelix::IntfId aggregate;

    bool operator==(Port const&) const = default;
  };

  std::optional<Port> portOf(Zem::String8 const& device) const;
  void followMaster(Aggregate& aggregate);
  void tell(Aggregate& aggregate, Location location);

  Engine& engine_;
  PublishedVrf& home_;
  Zem::Ptr<Bfd::ConfigBfdLag> published_;
  std::map<Zem::String8, Aggregate> byMaster_; // the name of its bond or bridge
  Zem::HashMap<Pelix::IntfId, Aggregate*> aggregates_;
  std::unordered_map<Zem::String8, Port> ports_; // by device
};

} // namespace Vigild
