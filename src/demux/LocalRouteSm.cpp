/*
 * Counts the peers that hold each source address, and changes the kernel when a requested route is
 * not known to be present or its last holder leaves. The record says which peer holds which
 * address, routes_ adds the count and the kernel's known state, and pendingRouteUpdate_ keeps
 * changes that failed. Record and count are updated before the kernel is tried, so a failure
 * leaves the wanted state in place for the retry timer to work towards.
 */
#include "demux/LocalRouteSm.h"

#include <cerrno>
#include <cstring>

#include "demux/LocalRouteRequest.h"
#include "engine/BfdUtils.h"
#include "engine/OperatorLog.h"
#include "zem/Activity.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {

LocalRouteSm::LocalRouteSm(Inputs inputs) : inputs_(std::move(inputs)) {
  handleInitialized();
}

void LocalRouteSm::handleInitialized() {
  ZEM_TRACE_CALL(8, " vrf {}", inputs_.vrf);
  for (auto const& [peer, ip] : record()->route()) {
    // Two recorded peers with one address give it a count of 2. As its presence is unknown, the
    // next request still issues an add, which succeeds if the route is already there.
    ++routes_[ip].routeReqCount;
    routes_[ip].presence = Presence::unknown;
  }
}

void LocalRouteSm::handleRouteForAddr(Bfd::Peer const& peer, bool addRoute) {
  ZEM_TRACE_CALL(8, " for {}", peer);
  Pelix::IpGenAddr const held = record()->route(peer);
  Pelix::IpGenAddr const wanted = addRoute ? sourceAddress(peer) : Pelix::IpGenAddr();
  // The old address must go before the new one is requested: doWithdraw deletes the peer's entry
  // in the record, and in the other order it would delete the new one. An unchanged address goes
  // straight to doRequest.
  if (!held.isZero() && held != wanted) {
    doWithdraw(peer, held);
  }
  if (!wanted.isZero()) {
    doRequest(peer, wanted);
  } else if (addRoute || held.isZero()) {
    ZEM_TRACE(9, " skip route change as no src ip is configured, peer: {}", peer);
  }
  updateRetryTimer();
}

void LocalRouteSm::doWithdrawAll() {
  for (auto const& [ip, update] : pendingRouteUpdate_) {
    // The peers of a pending removal have already left the record, so the loop below would not
    // reach it. Pending adds are left to that loop, whose withdrawals drop or replace them.
    if (!update.routeAdd) {
      doRetry(ip, update);
    }
  }
  for (auto const& [peer, ip] : record()->route()) {
    handleRouteForAddr(peer, false);
  }
}

void LocalRouteSm::doRequest(Bfd::Peer const& peer, Pelix::IpGenAddr const& ip) {
  // Counting only when the record changes keeps a repeated request by one peer from being counted
  // twice.
  if (record()->route(peer) != ip) {
    record()->routeIs(peer, ip);
    ++routes_[ip].routeReqCount;
  }
  if (routes_[ip].presence == Presence::present) {
    ZEM_TRACE(9, " skip route add requested for existing route by peer: {}", peer);
    return;
  }
  doChange(ip, true, peer.intf);
}

void LocalRouteSm::doWithdraw(Bfd::Peer const& peer, Pelix::IpGenAddr const& ip) {
  record()->routeDel(peer);
  Route& route = routes_[ip];
  if (--route.routeReqCount > 0) {
    ZEM_TRACE(9, " skip route del requested by one of the peers: {}", peer);
  } else if (route.presence == Presence::absent) {
    // Removing a route that never got in would fail for as long as it was retried.
    doFinish(ip);
  } else {
    // Should the removal fail, a new request must not see `present` and skip its add; that add
    // then also displaces the pending removal.
    route.presence = Presence::unknown;
    doChange(ip, false, peer.intf);
  }
}

// The newest change of an address takes the place of one that is pending.
void LocalRouteSm::doChange(Pelix::IpGenAddr const& ip, bool add, Pelix::IntfId intf) {
  if (tryChange(ip, add)) {
    doFinish(ip);
  } else {
    pendingRouteUpdate_.put(ip, {.routeAdd = add, .intf = intf});
  }
}

void LocalRouteSm::handleRetryTimer() {
  for (auto const& [ip, update] : pendingRouteUpdate_) {
    doRetry(ip, update);
  }
  updateRetryTimer();
}

void LocalRouteSm::doRetry(Pelix::IpGenAddr const& ip, PendingRouteUpdate update) {
  if (tryChange(ip, update.routeAdd)) {
    // The count starts at 0 and is tested before it is raised, so failed retries 1 to 257 are put
    // back and the 258th gives up.
    doFinish(ip);
  } else if (update.retryCount <= maxRetryCount) {
    ++update.retryCount;
    pendingRouteUpdate_.put(ip, update);
  } else {
    char const* const verb = routeVerb(update.routeAdd);
    BFD_ROUTE_UPDATE_FAILED(verb, ip, update.intf, inputs_.vrf);
    ZEM_TRACE_CALL(9, " stop retry {} route {} for {} in vrf {}", verb, ip, update.intf,
                   inputs_.vrf);
    // If peers still hold the address, its entry stays without being `present`, so a later request
    // tries again.
    doFinish(ip);
  }
}

void LocalRouteSm::doFinish(Pelix::IpGenAddr const& ip) {
  pendingRouteUpdate_.take(ip);
  if (routes_[ip].routeReqCount <= 0) {
    routes_.erase(ip);
  }
}

bool LocalRouteSm::tryChange(Pelix::IpGenAddr const& ip, bool add) {
  // The socket is opened on first use and kept. If opening fails, the change counts as failed and
  // the next attempt opens it again.
  if (!nlh_) {
    nlh_ = inputs_.kernel->openRouteSocket(inputs_.networkNamespace);
  }
  if (!nlh_) {
    ZEM_TRACE(0, "Cannot create netlink socket: {}", std::strerror(errno));
    return false;
  }
  if (!updateLocalRoute(*inputs_.kernel, ip, add, inputs_.networkNamespace, *nlh_)) {
    return false;
  }
  routes_[ip].presence = add ? Presence::present : Presence::absent;
  return true;
}

void LocalRouteSm::updateRetryTimer() {
  if (pendingRouteUpdate_.empty()) {
    retryTimer_.timeMinIs(Zem::endOfTime);
  } else if (!retryTimer_.armed()) {
    // A timer that is already running is left alone, so further failures cannot keep pushing the
    // retry back.
    retryTimer_.timeMinIs(Zem::now() + defaultRetryInterval);
  }
}

Pelix::IpGenAddr LocalRouteSm::sourceAddress(Bfd::Peer const& peer) const {
  Pelix::IpGenAddr const configured = sourceAddressFromConfig(
      inputs_.ipConfig->ipIntfConfig(peer.intf), inputs_.ip6Config->intf(peer.intf),
      inputs_.ip6Status->intf(peer.intf), inputs_.configGlobal,
      inputs_.configIntf->neighborAddrIntfConfig(peer.intf),
      inputs_.allIntfStatusDir->intfStatus(peer.intf), peer.ip);
  if (!configured.isZero()) {
    return configured;
  }
  // This may be zero too, which handleRouteForAddr takes as having no source.
  return peer.ip.isV4() ? inputs_.configGlobal->localAddrV4() : inputs_.configGlobal->localAddrV6();
}

Zem::Ptr<Bfd::VrfLocalRoute> LocalRouteSm::record() const {
  return inputs_.statusPeer->vrfLocalRouteIs(inputs_.vrf);
}

Zem::Ptr<LocalRouteSm> localRouteSmFactory(LocalRouteSm::Inputs const& inputs) {
  return LocalRouteSm::LocalRouteSmIs(inputs);
}

} // namespace Vigil
