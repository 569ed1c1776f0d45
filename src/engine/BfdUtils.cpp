/*
 * Answers what kind of session a peer runs as, which UDP port it takes and which address it sends
 * from, and renders types and packets as text. Source addresses come by two paths: one reads the
 * interface's addresses in use, the other mostly its configuration, with the global BFD address as
 * a stand-by for interfaces that are not routed. Both use the same subnet search for IPv4. Both
 * report failure as a zero address, so a caller has to test for it.
 */
#include "engine/BfdUtils.h"

#include "engine/BfdPkt.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("BfdUtils");

namespace Vigil {
namespace {

using Bfd::OperSessionType;
using Bfd::SessionType;

// Reached only for peers of type normal. The switch has no default, so only a value outside the
// enumerators gets to the fatal line.
OperSessionType operSessionTypeForMode(Bfd::PerlinkMode mode) {
  switch (mode) {
  case Bfd::PerlinkMode::none:
    return OperSessionType::normal;
  case Bfd::PerlinkMode::perLink:
    return OperSessionType::perLinkLag;
  case Bfd::PerlinkMode::rfc7130:
    return OperSessionType::rfc7130Lag;
  }
  ZEM_FATAL("Unknown perlink mode");
}

// The primary address if its subnet holds the destination, else the lowest such secondary one.
std::optional<Pelix::IpAddr>
addressInSubnetOf(Pelix::IpAddr const& dst, Pelix::IpAddrWithMask const& primary,
                  Zem::HashMap<Pelix::IpAddrWithMask, bool> const& secondaries) {
  if (primary.contains(dst)) {
    return primary.address();
  }
  std::optional<Pelix::IpAddr> lowest;
  for (auto const& [secondary, present] : secondaries) {
    if (secondary.contains(dst) && (!lowest || secondary.address() < *lowest)) {
      lowest = secondary.address();
    }
  }
  return lowest;
}

// Never comes back empty-handed: a destination outside all the subnets still gets the primary
// address, and only the trace tells the difference.
Pelix::IpAddr v4SourceAddress(Ip::IpIntfStatus const& status, Pelix::IpAddr const& dst) {
  auto const& primary = status.activeAddrWithMask();
  auto const src = addressInSubnetOf(dst, primary, status.activeSecondaryWithMask());
  if (!src) {
    ZEM_TRACE(9, "dst: {} is not in any network belonging to {}", dst, status.intfId());
  }
  return src.value_or(primary.address());
}

Pelix::IpGenAddr routedSourceAddress(Zem::Ptr<Ip::IpIntfConfig const> const& ipIntfConfig,
                                     Zem::Ptr<Ip6::IntfConfig const> const& ip6IntfConfig,
                                     Zem::Ptr<Ip6::IntfStatus const> const& ip6IntfStatus,
                                     Pelix::IpGenAddr const& dst) {
  // Unlike the search itself, this falls back on the primary address when no subnet holds the
  // destination.
  if (dst.isV4() && ipIntfConfig) {
    auto const& primary = ipIntfConfig->addrWithMask();
    return addressInSubnetOf(dst.v4Addr(), primary, ipIntfConfig->secondaryWithMask())
        .value_or(primary.address());
  }
  // A link-local destination takes its source from the status, not from the configured addresses,
  // and so works with no IPv6 configuration at all.
  if (dst.isLinkLocal() && ip6IntfStatus) {
    return ip6IntfStatus->linkLocalAddrWithMask().address();
  }
  if (dst.isV6() && !dst.isLinkLocal() && ip6IntfConfig && !ip6IntfConfig->addr().empty()) {
    return ip6IntfConfig->sourceAddressForDestination(dst.v6Addr());
  }
  // A missing object or an empty IPv6 address list ends here, with a default address that the
  // caller's isZero() test picks up.
  return {};
}

// An interface that is not routed has no address of its own. It borrows the global one, and only
// towards its configured neighbour.
Pelix::IpGenAddr borrowedSourceAddress(Bfd::ConfigGlobal const& configGlobal,
                                       Bfd::NeighborAddrIntfConfig const& neighbor,
                                       Pelix::IpGenAddr const& dst) {
  // Stays at its default when the destination is not the configured neighbour, so the global
  // address is not used towards anyone else.
  Pelix::IpGenAddr src;
  if (dst.isV4() && dst == neighbor.neighborAddrV4()) {
    src = configGlobal.localAddrV4();
  } else if (dst.isV6() && dst == neighbor.neighborAddrV6()) {
    src = configGlobal.localAddrV6();
  }
  if (!src.isZero()) {
    ZEM_TRACE(9, "use configured bfd local-address {}", src);
  }
  return src;
}

} // namespace

// The mode matters only to a normal peer; the other types already settle the result. A normal peer
// in mode rfc7130 becomes rfc7130Lag, while a perLinkRfc7130 peer becomes rfc7130Micro in any
// mode.
OperSessionType operSessionTypeForPeerType(Bfd::Peer const& peer, Bfd::PerlinkMode mode) {
  switch (peer.type) {
  case SessionType::normal:
    return operSessionTypeForMode(mode);
  case SessionType::perLink:
    return OperSessionType::perLinkMicro;
  case SessionType::perLinkRfc7130:
    return OperSessionType::rfc7130Micro;
  case SessionType::vxlan:
    return OperSessionType::vxlanTunnel;
  }
  ZEM_FATAL("Unknown configured BFD session type.");
}

SessionType operSessionTypeToMicro(OperSessionType lagType) {
  // The choice below has just two outcomes, so without this check a normal or micro type would
  // come out as perLinkRfc7130.
  ZEM_ASSERT_TEXT(isOperSessionTypeLag(lagType), "BFD oper session type can't convert to micro ");
  return lagType == OperSessionType::perLinkLag ? SessionType::perLink
                                                : SessionType::perLinkRfc7130;
}

// Control ports only: the echo port 3785 is refused for every type, and 6784 is taken by RFC 7130
// members alone.
bool validateSessionTypeUdpPort(SessionType type, Pelix::UdpPort port) {
  switch (type) {
  case SessionType::normal:
  case SessionType::perLink:
  case SessionType::vxlan:
    return port == bfdControlPort;
  case SessionType::perLinkRfc7130:
    return port == bfdMicroPort;
  }
  return false;
}

Zem::String8 getSessionTypeString(SessionType type) {
  switch (type) {
  case SessionType::perLink:
    return "per-link";
  case SessionType::perLinkRfc7130:
    return "per-link RFC7130";
  case SessionType::vxlan:
    return "VXLAN";
  default:
    return "normal";
  }
}

// The configuration is dereferenced at once, so it must not be null.
Pelix::IntfId lagIntfIdForIntfId(Zem::Ptr<Bfd::ConfigBfdLag const> const& configBfdLag,
                                 Pelix::IntfId const& intfId) {
  return configBfdLag->lagOfReqPort(intfId);
}

Zem::String8 dumpPktHex(Zem::Ptr<Pelix::Pkt> const& pkt) {
  // By hand, because the trail takes a dump of every request.
  constexpr std::string_view digits = "0123456789abcdef";
  Zem::String8 text;
  // Two digits a byte and a space between groups of four: 24 bytes reserve 54 characters and use
  // 48 + 5 = 53. Rounding down never leaves it short, as 5 bytes need exactly 11.
  text.reserve(pkt->bytes().size() * 9 / 4);
  std::size_t index = 0;
  for (U8 const byte : pkt->bytes()) {
    // The space goes in front of a group and not behind it, so the text never ends in one.
    if (index > 0 && index % 4 == 0) {
      text += ' ';
    }
    text += digits[byte >> 4];
    text += digits[byte & 0xF];
    ++index;
  }
  return text;
}

bool validV4Addr(Zem::Ptr<Ip::IpIntfStatus const> const& ipIntfStatus) {
  if (!ipIntfStatus) {
    return false;
  }
  ZEM_TRACE_CALL(8, " {}", ipIntfStatus->activeAddrWithMask());
  return ipIntfStatus->activeAddrWithMask() != Pelix::IpAddrWithMask();
}

bool validV6Addr(Zem::Ptr<Ip6::IntfStatus const> const& ip6IntfStatus) {
  if (!ip6IntfStatus) {
    return false;
  }
  for (auto const& [addr, present] : ip6IntfStatus->addr()) {
    // One usable address is enough. Only zero and multicast addresses are passed over, so a
    // link-local one counts.
    if (!addr.address().isZero() && !addr.address().isMulticast()) {
      return true;
    }
  }
  return false;
}

Pelix::IpGenAddr sourceAddressForDestination(Zem::Ptr<Ip::IpIntfStatus const> const& ipIntfStatus,
                                             Zem::Ptr<Ip6::IntfStatus const> const& ip6IntfStatus,
                                             Pelix::IpGenAddr const& dst) {
  // The validity test has to come first, because it also covers the null status that the next line
  // would dereference.
  if (dst.isV4() && validV4Addr(ipIntfStatus)) {
    return v4SourceAddress(*ipIntfStatus, dst.v4Addr());
  }
  if (!dst.isV4() && validV6Addr(ip6IntfStatus)) {
    return ip6IntfStatus->sourceAddressForDestination(dst.v6Addr());
  }
  ZEM_TRACE(9, "Returning default IP address due to missing IpIntfStatus or Ip6IntfStatus");
  // The zero address keeps the destination's family, so the result can still be matched with the
  // destination.
  return dst.isV4() ? Pelix::IpGenAddr(Pelix::IpAddr()) : Pelix::IpGenAddr(Pelix::Ip6Addr());
}

Pelix::IpGenAddr
sourceAddressFromConfig(Zem::Ptr<Ip::IpIntfConfig const> const& ipIntfConfig,
                        Zem::Ptr<Ip6::IntfConfig const> const& ip6IntfConfig,
                        Zem::Ptr<Ip6::IntfStatus const> const& ip6IntfStatus,
                        Zem::Ptr<Bfd::ConfigGlobal const> const& configGlobal,
                        Zem::Ptr<Bfd::NeighborAddrIntfConfig const> const& neighborAddrIntfConfig,
                        Zem::Ptr<Interface::IntfStatus const> const& intfStatus,
                        Pelix::IpGenAddr const& dst) {
  Pelix::IpGenAddr src;
  // A routed interface never borrows, even when its own lookup finds nothing. One whose status is
  // missing is treated as not routed.
  if (intfStatus && intfStatus->forwardingModel() == Interface::ForwardingModel::routed) {
    src = routedSourceAddress(ipIntfConfig, ip6IntfConfig, ip6IntfStatus, dst);
  } else if (neighborAddrIntfConfig) {
    src = borrowedSourceAddress(*configGlobal, *neighborAddrIntfConfig, dst);
  }
  if (src.isZero()) {
    ZEM_TRACE(9, "Returning default IP address due to missing Ip*IntfConfig and bfd local-address");
  }
  return src;
}

} // namespace Vigil
