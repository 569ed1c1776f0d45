// Finding the session of a received packet. Until the neighbour has learned our discriminator its
// packets name none, and are known by their link and their source address (RFC 5881 section 3).
#include "demux/SessionDemuxSm.h"
#include "engine/ReceivedPacket.h"
#include "zem/Trace.h"

// Takes a packet reported for one VRF, finds the discriminator it belongs to and passes it to that
// session if the access list permits. A discriminator named in the message is used as it is.
// Otherwise the search goes by link and peer, and then by source address for tunnels. In all the
// lookups 0 means "not found", and a packet that ends with 0 is dropped before admission.
ZEM_TRACE_FACILITY("VigilSessionDemuxSm");

namespace Vigil {
namespace {

// The type is part of the peer key, so a member session is found only under the type that its
// aggregate's mode gives.
Bfd::SessionType memberSessionType(Bfd::PerlinkMode mode) {
  switch (mode) {
  case Bfd::PerlinkMode::none:
    return Bfd::SessionType::normal;
  case Bfd::PerlinkMode::perLink:
    return Bfd::SessionType::perLink;
  case Bfd::PerlinkMode::rfc7130:
    return Bfd::SessionType::perLinkRfc7130;
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // point out a new mode that is not handled.
  ZEM_FATAL(" unknown perlinkMode");
}

void recordPacket(ReceivedPacket const& packet, SessionSm& session) {
  session.peerSrcPortIs(packet.srcPort);
  session.peerDstPortIs(packet.dstPort);
  session.peerTtlIs(packet.ttl);
  session.peerTosIs(packet.tos);
  session.peerDstIpIs(packet.dstIp);
}

} // namespace

void SessionDemuxSm::handleRxPacketChange(L3::VrfName const& vrf,
                                          tickd_msg_rx_packet_change const& body) {
  ZEM_TRACE_CALL(8, " (vrf={})", vrf);
  // Must come first, since the search and the admission both rely on the parsed addresses.
  std::optional<ReceivedPacket> const packet = ReceivedPacket::parse(body);
  if (!packet) {
    ZEM_TRACE(5, "Dropping a received packet whose headers do not lie inside it");
    return;
  }
  ZEM_TRACE(9,
            " pkt len: {} l3 offset: {} bfd offset: {} IP Version: {} peer IP: {} dst IP: {}"
            " ifindex: {} member_ifindex: {} srcPort: {} dstPort: {} ttl: {} tos: {}",
            body.pkt_len(), body.l3_offset(), body.bfd_offset(), packet->srcIp.isV4() ? 4 : 6,
            packet->srcIp, packet->dstIp, body.ifindex(), body.member_ifindex(), packet->srcPort,
            packet->dstPort, packet->ttl, packet->tos);
  Disc const disc = body.disc() != 0 ? body.disc() : findDiscriminator(vrf, body, *packet);
  // The test for 0 has to stay in front: admitPacket checks the access list and may record headers
  // or fail a session, which makes sense only for a discriminator.
  if (disc != 0 && admitPacket(vrf, *packet, body.ifindex(), disc)) {
    ZEM_TRACE(9, " received a RX_PACKET_CHANGE message, with disc is {}", disc);
    doSsmDispatch(disc, bodyBytes(body), BfdMsgType::rxPacketChangeMsg);
    keepUnreadPacket(vrf, disc, body, packet->bfdPkt().final());
  }
}

// A denied packet counts against a session only if it is the session's own traffic. Otherwise a
// stranger who knows the discriminator could take the session down by being denied.
bool SessionDemuxSm::admitPacket(L3::VrfName const& vrf, ReceivedPacket const& packet, U32 ifIndex,
                                 Disc disc) {
  bool const permitted = validateAcl(vrf, packet, ifIndex, disc);
  Zem::Ptr<SessionSm> const session = sessionSm(disc);
  // A permitted packet is recorded whatever its source. A denied one from the expected source is
  // recorded and fails the session, and a denied one from elsewhere leaves no trace.
  if (session && (permitted || packet.srcIp == expectedSource(*session))) {
    recordPacket(packet, *session);
    if (!permitted) {
      failDeniedSession(disc);
    }
  }
  // A denied packet gives false even when it was recorded, so the caller neither dispatches nor
  // keeps it.
  return permitted;
}

// Echo packets are our own, looped back by the neighbour, and so arrive with our address as their
// source.
Pelix::IpGenAddr SessionDemuxSm::expectedSource(SessionSm const& session) const {
  return echoSessionSm_.get(session.disc()) ? session.sessionSrcIp() : session.peer().ip;
}

SessionDemuxSm::Disc SessionDemuxSm::findDiscriminator(L3::VrfName const& vrf,
                                                       tickd_msg_rx_packet_change const& body,
                                                       ReceivedPacket const& packet) const {
  ZEM_TRACE(9, "received packet with disc 0");
  // The link is tried first because it tells apart sessions that share a peer address.
  if (Disc const disc = getDiscriminatorFromIntfToPeerMap(
          vrf, body.ifindex(), body.member_ifindex(), packet.srcIp, packet.dstIp)) {
    return disc;
  }
  ZEM_TRACE(9,
            " unable to find discriminator with Intf->Peer map for ifindex: {}, member_ifindex: {}."
            " Attempt to lookup via peer IP.",
            body.ifindex(), body.member_ifindex());
  Disc const disc = getDiscriminatorFromIpToPeerMap(packet.srcIp);
  if (disc == 0) {
    ZEM_TRACE(9,
              " unable to find discriminator with IP->Peer map for peer: {}."
              " Dropping rx packet change msg.",
              packet.srcIp);
  }
  return disc;
}

SessionDemuxSm::Disc
SessionDemuxSm::getDiscriminatorFromIntfToPeerMap(L3::VrfName const& vrf, U32 ifIndex,
                                                  U32 memberIfIndex, Pelix::IpGenAddr const& peerIp,
                                                  Pelix::IpGenAddr const& dstIp) const {
  ZEM_TRACE_CALL(8, " (vrf={})  ifIndex {} member_ifIndex {} peerIp {} dstIp {}", vrf, ifIndex,
                 memberIfIndex, peerIp, dstIp);
  // An empty result is no reason to stop, as memberSessionMode can still place the packet by its
  // destination.
  Pelix::IntfId const intf = intfByIfIndex(vrf, ifIndex);
  if (memberIfIndex != 0) {
    // Say ifIndex 20 is an aggregate in RFC 7130 mode and memberIfIndex is 7. The key is then the
    // peer address, the packet's VRF, the interface with index 7 and type perLinkRfc7130. The key
    // keeps the packet's VRF although the member is looked up in the default one.
    if (auto const mode = memberSessionMode(intf, dstIp)) {
      if (intf.empty()) {
        ZEM_TRACE(9,
                  "dstIp match bfd loca-address. Interface is LAG, using member_ifindex {} and "
                  "not {}",
                  memberIfIndex, ifIndex);
      } else {
        ZEM_TRACE(9, "Interface is LAG, using member_ifindex {} and not {}", memberIfIndex,
                  ifIndex);
      }
      // Member links are in the default namespace, whatever the VRF of their aggregate.
      return discriminatorOnIntf({peerIp, vrf,
                                  intfByIfIndex(L3::VrfName::defaultVrf(), memberIfIndex),
                                  memberSessionType(*mode)});
    }
  }
  // For packets without a member link and for sessions on the aggregate itself. If the interface
  // is unknown this gives 0, and the caller goes on to the address lookup.
  return discriminatorOnIntf({peerIp, vrf, intf, Bfd::SessionType::normal});
}

// An index has a meaning only within its VRF's directory, so the two must come from the same
// place. An unknown index gives an empty id.
Pelix::IntfId SessionDemuxSm::intfByIfIndex(L3::VrfName const& vrf, U32 ifIndex) const {
  auto const devices = kernelIntfDir(vrf);
  if (!devices) {
    if (vrf.isDefault()) {
      ZEM_TRACE(9, " unable to find kernelIntfDir for default vrf");
    } else {
      ZEM_TRACE(9, " unable to find kernelIntfDir for vrf: {}", vrf);
    }
    return {};
  }
  auto const intfStatus = devices->intfStatusByIfIndex(ifIndex).intfStatus;
  if (!intfStatus) {
    ZEM_TRACE(9, "no intf for ifindex {} disd {}", ifIndex, devices->name());
    return {};
  }
  return intfStatus->intfId();
}

// Nothing when the packet belongs to a session on the aggregate itself.
std::optional<Bfd::PerlinkMode>
SessionDemuxSm::memberSessionMode(Pelix::IntfId const& lag, Pelix::IpGenAddr const& dstIp) const {
  if (lag.empty()) {
    bool const toLocalAddress =
        dstIp == (dstIp.isV4() ? configGlobal_->localAddrV4() : configGlobal_->localAddrV6());
    // The mode none is not the same as no mode: none selects a normal session on the member link,
    // while nullopt sends the caller to the aggregate.
    return toLocalAddress ? std::optional(Bfd::PerlinkMode::none) : std::nullopt;
  }
  Bfd::PerlinkMode const mode = inputs_.statusIntf->perLink(lag);
  // Both are needed, a BFD configuration for the aggregate and a per-link mode. With only one of
  // them the packet counts as the aggregate's own.
  bool const perLink = configBfdLag_->bfdLagConfig(lag) && mode != Bfd::PerlinkMode::none;
  return perLink ? std::optional(mode) : std::nullopt;
}

// The whole peer is the key, so the same address with another VRF, interface or type is a
// different session.
SessionDemuxSm::Disc SessionDemuxSm::discriminatorOnIntf(Bfd::Peer const& peer) const {
  auto const peers = peer.intf.empty() ? nullptr : statusPeer_->intfToPeerMap(peer.intf);
  if (!peers) {
    ZEM_TRACE(9, " unable to find intf to peer map for intf: {}", peer.intf);
    return 0;
  }
  auto const peerStatus = statusPeer_->peerStatus(peer);
  // The interface's list and the status table must both know the peer. If either lacks it, the
  // result is 0.
  if (!peers->peerList().contains(peer) || !peerStatus) {
    ZEM_TRACE(9, " unable to find peerStatus for peer {}. Dropping rx packet change msg.", peer);
    return 0;
  }
  return peerStatus->localDisc();
}

// Only a tunnel, which has no link of its own, is known by its address alone.
SessionDemuxSm::Disc
SessionDemuxSm::getDiscriminatorFromIpToPeerMap(Pelix::IpGenAddr const& peerIp) const {
  ZEM_TRACE_CALL(8, " peerIp: {}", peerIp);
  auto const found = ipToPeerMap_.find(peerIp);
  // The order of the tests matters: the entry may be read only once it is known to exist. A peer
  // of another type found under the address is treated as not found.
  bool const tunnel = found != ipToPeerMap_.end() && found->second.type == Bfd::SessionType::vxlan;
  auto const peerStatus = tunnel ? statusPeer_->peerStatus(found->second) : nullptr;
  if (!peerStatus) {
    ZEM_TRACE(9, " unable to find peerStatus for peer {} with correct peer type in IP->Peer map.",
              peerIp);
    return 0;
  }
  ZEM_TRACE(9, "Found the matching source IP {} local disc is {}", peerIp, peerStatus->localDisc());
  return peerStatus->localDisc();
}

} // namespace Vigil
