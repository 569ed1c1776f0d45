// The members send from the LAG interface's address, which only the LAG session watches: per-link
// members take it from the interface's status, RFC 7130 members from its configuration.
#include "session/AsyncSessionSm.h"
#include "session/LagSessionSm.h"
#include "zem/Trace.h"

// Turns changes of the LAG interface's addresses into a fresh source address choice in each member
// session. Status, configuration and global settings are watched separately; their handlers check
// the address family and meet in followAddress, which lets through only the source that this kind
// of LAG uses. From there the change goes to the members' asynchronous sessions, for RFC 7130
// after the route and the IPv6 override have been renewed.
ZEM_TRACE_FACILITY("VigilLagSessionSm");

namespace Vigil {

// Only attaches the watches and runs no handler itself: at construction no member is followed yet,
// and watchMember passes the address on to each one later. The two operational address statuses
// are not attached here but arrive through their own setters.
void LagSessionSm::watchAddressConfig() {
  SessionDemux const& demux = *sessionDemuxSm();
  Pelix::IntfId const intf = peer().intf;
  configGlobal_.notifierIs(demux.configGlobal());
  ipIntfConfigLocal_.notifierIs(demux.ipConfig()->ipIntfConfig(intf));
  ip6IntfConfigLocal_.notifierIs(demux.ip6Config()->intf(intf));
  neighborAddrConfigLocal_.notifierIs(demux.configIntf()->neighborAddrIntfConfig(intf));
  intfStatusLocal_.notifierIs(demux.allIntfStatusDir()->intfStatus(intf));
}

// The base class gets the status too, so an override must keep that call. The handler is run by
// hand for the newly attached object; later changes of its attributes come through react.
void LagSessionSm::ipIntfStatusIs(Zem::Ptr<Ip::IpIntfStatus const> const& status) {
  SessionSm::ipIntfStatusIs(status);
  if (ipIntfStatusLocal_.notifierIs(status)) {
    handleIpv4();
  }
}

void LagSessionSm::ip6IntfStatusIs(Zem::Ptr<Ip6::IntfStatus const> const& status) {
  SessionSm::ip6IntfStatusIs(status);
  if (ip6IntfStatusLocal_.notifierIs(status)) {
    handleIpv6();
  }
}

void LagSessionSm::ipIntfConfigIs(Zem::Ptr<Ip::IpIntfConfig const> const& config) {
  if (ipIntfConfigLocal_.notifierIs(config)) {
    handleConfigIpv4();
  }
}

void LagSessionSm::ip6IntfConfigIs(Zem::Ptr<Ip6::IntfConfig const> const& config) {
  if (ip6IntfConfigLocal_.notifierIs(config)) {
    handleConfigIpv6();
  }
}

void LagSessionSm::neighborAddrIntfConfigIs(
    Zem::Ptr<Bfd::NeighborAddrIntfConfig const> const& config) {
  if (neighborAddrConfigLocal_.notifierIs(config)) {
    handleConfigIp();
  }
}

// Runs the configuration handlers for both families, so it has an effect on RFC 7130 LAGs only.
void LagSessionSm::intfStatusIs(Zem::Ptr<Interface::IntfStatus const> const& status) {
  if (intfStatusLocal_.notifierIs(status)) {
    handleConfigIp();
  }
}

void LagSessionSm::ZemIpIntfStatusLocal::react(Change const& change) {
  change.on(Ip::IpIntfStatus::activeAddrWithMaskAttr, &Self::handleIpv4);
  change.on(Ip::IpIntfStatus::activeSecondaryWithMaskAttr, &Self::handleIpv4);
}

void LagSessionSm::ZemIp6IntfStatusLocal::react(Change const& change) {
  change.on(Ip6::IntfStatus::addrAttr, &Self::handleIpv6);
}

void LagSessionSm::ZemIpIntfConfigLocal::react(Change const& change) {
  change.on(Ip::IpIntfConfig::addrWithMaskAttr, &Self::handleConfigIpv4);
  change.on(Ip::IpIntfConfig::secondaryWithMaskAttr, &Self::handleConfigIpv4);
}

void LagSessionSm::ZemIp6IntfConfigLocal::react(Change const& change) {
  change.on(Ip6::IntfConfig::addrAttr, &Self::handleConfigIpv6);
}

void LagSessionSm::ZemConfigGlobal::react(Change const& change) {
  change.on(Bfd::ConfigGlobal::localAddrV4Attr, &Self::handleConfigIpv4);
  change.on(Bfd::ConfigGlobal::localAddrV6Attr, &Self::handleConfigIpv6);
}

void LagSessionSm::ZemNeighborAddrConfigLocal::react(Change const& change) {
  change.on(Bfd::NeighborAddrIntfConfig::neighborAddrV4Attr, &Self::handleConfigIpv4);
  change.on(Bfd::NeighborAddrIntfConfig::neighborAddrV6Attr, &Self::handleConfigIpv6);
}

void LagSessionSm::ZemIntfStatusLocal::react(Change const& change) {
  change.on(Interface::IntfStatus::forwardingModelAttr, &Self::handleConfigIp);
}

// Tests for "not IPv6" and not for "is IPv4", so a peer address that is of neither family would
// pass here and in handleIpv6 alike.
void LagSessionSm::handleIpv4() {
  ZEM_TRACE_CALL(8);
  followAddress(!peer().ip.isV6(), false, " IPv6 Bfd session; ignoring ipIntfStatus change");
}

void LagSessionSm::handleIpv6() {
  ZEM_TRACE_CALL(8);
  followAddress(!peer().ip.isV4(), false, " IPv4 Bfd session; ignoring ip6IntfStatus change");
}

void LagSessionSm::handleConfigIpv4() {
  ZEM_TRACE_CALL(8);
  followAddress(!peer().ip.isV6(), true, " IPv6 Bfd session; ignoring ipIntfConfig change");
}

void LagSessionSm::handleConfigIpv6() {
  ZEM_TRACE_CALL(8);
  followAddress(!peer().ip.isV4(), true, " IPv4 Bfd session; ignoring ip6IntfConfig change");
}

// Per-link members send from the address that the interface has, RFC 7130 members from the one
// that it is configured with, because theirs is only assigned once they are up.
void LagSessionSm::followAddress(bool familyFits, bool configured, std::string_view ignoring) {
  // A wrong family is traced, but a source that does not suit the kind of LAG is dropped silently:
  // a configured address changing on a per-link LAG matches neither branch below.
  if (!familyFits) {
    ZEM_TRACE(9, "{}", ignoring);
  } else if (configured && isRfc7130()) {
    followConfiguredAddress();
  } else if (!configured && !isRfc7130()) {
    doHandleIpChange();
  }
}

// For an IPv4 or IPv6 peer one of the two calls only traces, so the members are told once.
void LagSessionSm::handleConfigIp() {
  handleConfigIpv4();
  handleConfigIpv6();
}

// Withdraws the route request and makes it again, so that it is worked out from the present
// configuration. The members come last, when the route and the IPv6 override have already been
// asked for.
void LagSessionSm::followConfiguredAddress() {
  sessionDemuxSm()->handleRouteForAddr(peer(), false);
  sessionDemuxSm()->handleRouteForAddr(peer(), true);
  handleIp6Enable(true);
  doHandleIpChange();
}

// Goes through the requested members and not just the active ones: a session on a port that has
// not yet joined the LAG needs its source address as well.
void LagSessionSm::doHandleIpChange() {
  ZEM_TRACE_CALL(8);
  for (auto const& member : requestedMembers()) {
    passAddressOn(*member);
  }
}

// A member whose discriminator does not lead to an asynchronous session is skipped.
void LagSessionSm::passAddressOn(Bfd::PeerStatus const& member) {
  ZEM_TRACE(9, " looking up member {} status {} asyncSessionSm", member.peer(), member.status());
  auto const session = sessionDemuxSm()->sessionSm(member.localDisc());
  if (auto const async = Zem::dynamicCast<AsyncSessionSm>(session)) {
    async->doHandleIpChange();
  }
}

// Does nothing for other families, so callers need not check. The override belongs to the
// interface, not to the peer, which is why handleDeletion asks sharesIp6Enable before clearing it.
void LagSessionSm::handleIp6Enable(bool enable) {
  if (peer().ip.isV6()) {
    ZEM_TRACE_CALL(8, " for {} enable {:d}", peer(), enable);
    ip6EnableOverride_->enableIs(peer().intf, enable);
  }
}

// Our own peer may still be listed while we are being deleted, so it does not count. With two IPv6
// peers on one LAG, deleting the first finds the second and leaves the override on; deleting the
// second then clears it.
bool LagSessionSm::sharesIp6Enable() const {
  if (auto const peers = sessionDemuxSm()->statusPeer()->intfToPeerMap(peer().intf)) {
    for (auto const& [other, listed] : peers->peerList()) {
      if (other != peer() && other.ip.isV6()) {
        return true;
      }
    }
  }
  return false;
}

} // namespace Vigil
