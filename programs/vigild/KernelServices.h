// The two things that the agent asks of the IP stack for its aggregates: next hops that stay
// resolved, and IPv6 on an interface that lacks it. The host owns one of each.
#pragma once

#include "vigild/Network.h"

namespace Vigild {

// Nothing else would resolve them: member sessions send whole frames, past the neighbour table.
class NextHopResolver {
public:
  NextHopResolver(Orbis::EntityManager& em, Network& network);

private:
  using Input = Arp::MonitoredNexthop::Input::Status;
  using VrfInputs = Arp::MonitoredNexthop::Input::VrfStatusDir;

  void watch(Zem::Name const& key, Zem::Ptr<Input const> const& input);
  void resolveAll();

  Network& network_;
  Zem::Ptr<Input const> topInput_;
  Zem::Ptr<VrfInputs const> vrfInputs_;
  Zem::Listener vrfListener_;
  std::map<Zem::Name, Zem::Listener> inputListeners_; // by VRF; the top input has no name
  Zem::Timer round_{[this] { resolveAll(); }};
};

// A withdrawn request switches nothing off: by then others may rely on the addresses.
class Ip6Enabler {
public:
  explicit Ip6Enabler(Orbis::EntityManager& em);

private:
  void enable(Pelix::IntfId const& intf) const;

  Zem::Ptr<Ip6::Ip6Enable const> requests_;
  Zem::Ptr<Interface::AllIntfStatusLocalDir const> devices_;
  Zem::Listener requestListener_;
  Zem::Listener deviceListener_;
};

} // namespace Vigild
