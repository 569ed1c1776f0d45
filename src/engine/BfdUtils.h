// Questions that configuration, demultiplexer and sessions all ask: what kind of session a peer
// runs as, and which address it sends from. The functions keep no state and change nothing.
#pragma once

#include "pelix/Pkt.h"
#include "state/BfdConfig.h"
#include "state/Interface.h"
#include "state/Ip.h"
#include "state/Ip6.h"

namespace Vigil {

// A normal peer on an interface in a per-link mode runs as the LAG session. Its members are peers
// of their own.
Bfd::OperSessionType operSessionTypeForPeerType(Bfd::Peer const& peer, Bfd::PerlinkMode mode);

// A LAG session sends no packets: it folds the states of its members.
constexpr bool isOperSessionTypeLag(Bfd::OperSessionType type) {
  return type == Bfd::OperSessionType::perLinkLag || type == Bfd::OperSessionType::rfc7130Lag;
}

constexpr bool isOperSessionTypeMicro(Bfd::OperSessionType type) {
  return type == Bfd::OperSessionType::perLinkMicro || type == Bfd::OperSessionType::rfc7130Micro;
}

// The peer type of the members of a LAG session.
Bfd::SessionType operSessionTypeToMicro(Bfd::OperSessionType lagType);

// Whether a session of that type takes control packets on that destination port (in host order).
bool validateSessionTypeUdpPort(Bfd::SessionType type, Pelix::UdpPort port);

// The name by which log messages call the type.
Zem::String8 getSessionTypeString(Bfd::SessionType type);

// The aggregate that requests a member session on the interface, or the empty id.
Pelix::IntfId lagIntfIdForIntfId(Zem::Ptr<Bfd::ConfigBfdLag const> const& configBfdLag,
                                 Pelix::IntfId const& intfId);

// "01020304 05"
Zem::String8 dumpPktHex(Zem::Ptr<Pelix::Pkt> const& pkt);

// Whether the status exists and holds an address to send from.
bool validV4Addr(Zem::Ptr<Ip::IpIntfStatus const> const& ipIntfStatus);
bool validV6Addr(Zem::Ptr<Ip6::IntfStatus const> const& ip6IntfStatus);

// The source address from the interface's addresses in use. Either status may be null; without a
// usable address the result `isZero()`.
Pelix::IpGenAddr sourceAddressForDestination(Zem::Ptr<Ip::IpIntfStatus const> const& ipIntfStatus,
                                             Zem::Ptr<Ip6::IntfStatus const> const& ip6IntfStatus,
                                             Pelix::IpGenAddr const& dst);

// The same from configuration, for RFC 7130 members: their sessions have to come up before the
// aggregate does, and so before it has any address in use. Only `configGlobal` must not be null.
Pelix::IpGenAddr
sourceAddressFromConfig(Zem::Ptr<Ip::IpIntfConfig const> const& ipIntfConfig,
                        Zem::Ptr<Ip6::IntfConfig const> const& ip6IntfConfig,
                        Zem::Ptr<Ip6::IntfStatus const> const& ip6IntfStatus,
                        Zem::Ptr<Bfd::ConfigGlobal const> const& configGlobal,
                        Zem::Ptr<Bfd::NeighborAddrIntfConfig const> const& neighborAddrIntfConfig,
                        Zem::Ptr<Interface::IntfStatus const> const& intfStatus,
                        Pelix::IpGenAddr const& dst);

} // namespace Vigil
