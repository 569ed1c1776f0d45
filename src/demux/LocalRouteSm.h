// Keeps a local host route in one VRF's kernel for the source address of each RFC 7130 LAG session.
// Peers with the same address share a route, and a change that fails is retried every second. The
// demultiplexer owns one for each VRF that has had such a session.
#pragma once

#include <unordered_map>

#include "demux/KernelAccess.h"
#include "state/BfdConfig.h"
#include "state/BfdStatus.h"
#include "state/Interface.h"
#include "state/Ip.h"
#include "state/Ip6.h"
#include "tumo/TimerWheel.h"

namespace Vigil {

// The VRF's record in the peer status names each peer that holds a route, whatever the kernel has
// done about it so far. It outlives the process, and the counts are taken from it.
class LocalRouteSm final : public Zem::Machine {
  ZEM_MACHINE(LocalRouteSm);

  static constexpr Zem::Seconds defaultRetryInterval = 1.0;
  static constexpr U16 maxRetryCount = 256;

  struct Inputs {
    L3::VrfName vrf;
    Pelix::NamespaceName networkNamespace;
    Zem::Ptr<Tumo::TimerWheel const> timerWheel;
    Zem::Ptr<KernelAccess> kernel;
    Zem::Ptr<Bfd::StatusPeer> statusPeer;
    Zem::Ptr<Bfd::ConfigGlobal const> configGlobal;
    Zem::Ptr<Bfd::ConfigIntf const> configIntf;
    Zem::Ptr<Ip::Config const> ipConfig;
    Zem::Ptr<Ip6::Config const> ip6Config;
    Zem::Ptr<Ip6::Status const> ip6Status;
    Zem::Ptr<Interface::AllIntfStatusDir const> allIntfStatusDir;
  };

  explicit LocalRouteSm(Inputs inputs);

  // Requests or withdraws the route for the peer's source address. A peer holds one route at most:
  // a further request moves it to its current address.
  void handleRouteForAddr(Bfd::Peer const& peer, bool addRoute);

  // Withdraws every route, for a VRF that is going. Destruction leaves the kernel as it is.
  void doWithdrawAll();

private:
  // What the kernel is known to have of a route. One that an earlier process recorded is `unknown`.
  enum class Presence : U8 { absent, unknown, present };

  struct Route {
    int routeReqCount = 0;
    Presence presence = Presence::absent;
  };

  struct PendingRouteUpdate {
    bool routeAdd = false;
    Pelix::IntfId intf;
    U16 retryCount = 0;

    bool operator==(PendingRouteUpdate const&) const = default;
  };

  void handleInitialized();
  void handleRetryTimer();
  void doRequest(Bfd::Peer const& peer, Pelix::IpGenAddr const& ip);
  void doWithdraw(Bfd::Peer const& peer, Pelix::IpGenAddr const& ip);
  void doChange(Pelix::IpGenAddr const& ip, bool add, Pelix::IntfId intf);
  void doRetry(Pelix::IpGenAddr const& ip, PendingRouteUpdate update);
  void doFinish(Pelix::IpGenAddr const& ip);
  bool tryChange(Pelix::IpGenAddr const& ip, bool add);
  void updateRetryTimer();
  Pelix::IpGenAddr sourceAddress(Bfd::Peer const& peer) const;
  Zem::Ptr<Bfd::VrfLocalRoute> record() const;

  Inputs inputs_;
  Zem::Timer retryTimer_{this, inputs_.timerWheel, [this] { handleRetryTimer(); }};
  std::unordered_map<Pelix::IpGenAddr, Route, Zem::Hash> routes_; // held, or still to be removed
  Zem::HashMap<Pelix::IpGenAddr, PendingRouteUpdate> pendingRouteUpdate_;
  Zem::Ptr<RouteSocket> nlh_;
};

Zem::Ptr<LocalRouteSm> localRouteSmFactory(LocalRouteSm::Inputs const& inputs);

} // namespace Vigil
