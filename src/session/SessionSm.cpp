#include "session/SessionSm.h"

#include "engine/BfdUtils.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilSessionSm");

namespace Vigil {

SessionSm::SessionSm(Inputs const& inputs) : inputs_(inputs), syncing_(inputs.syncingInitially) {}

bool SessionSm::lagSession() const {
  return isOperSessionTypeLag(peerStatus()->type());
}

// Member ports stay in the default namespace, whatever the VRF of their LAG.
L3::VrfName SessionSm::txVrf() const {
  return isMicroSession() ? L3::VrfName::defaultVrf() : vrf();
}

// Always within 49152 to 65535 (RFC 5881 section 4).
Pelix::UdpPort SessionSm::udpSrcPort() const {
  return static_cast<Pelix::UdpPort>(disc() | 0xC000);
}

// Stored rows may hold a multiplier of 0, which no neighbour accepts and of which no detection
// time can be made. It stands for the default, not for 1, the least forgiving of all.
Bfd::BfdMultiplier SessionSm::usableDetectMult() const {
  Bfd::BfdMultiplier const mult = peerStatus()->detectMult();
  return mult != 0 ? mult : Bfd::BfdIntfConfig().mult;
}

// Whoever times us out after a single interval must have our next packet within 90 % of it
// (RFC 5880 6.8.7).
BfdTxJitterType SessionSm::txJitter() const {
  return usableDetectMult() == 1 ? BfdTxJitterType::txJitter75_90 : BfdTxJitterType::txJitter75;
}

Pelix::IpGenAddr SessionSm::sessionSrcIp() const {
  SessionDemux const& demux = *sessionDemuxSm();
  Pelix::IntfId const intf = isMicroSession() ? demux.lagIntfIdForIntfId(peer().intf) : peer().intf;
  auto const ip6Status = demux.ip6Status()->intf(intf);
  if (peer().type != Bfd::SessionType::perLinkRfc7130) {
    return sourceAddressForDestination(demux.ipStatus()->ipIntfStatus(intf), ip6Status, peer().ip);
  }
  // Such a LAG has no active address until its members' sessions are Up.
  return sourceAddressFromConfig(demux.ipConfig()->ipIntfConfig(intf),
                                 demux.ip6Config()->intf(intf), ip6Status, demux.configGlobal(),
                                 demux.configIntf()->neighborAddrIntfConfig(intf),
                                 demux.allIntfStatusDir()->intfStatus(intf), peer().ip);
}

void SessionSm::syncingIs(bool syncing) {
  if (std::exchange(syncing_, syncing) != syncing) {
    handleSyncing();
  }
}

void SessionSm::handleSyncing() {
  if (!syncing_) {
    finishSync();
  }
}

void SessionSm::ipIntfStatusIs(Zem::Ptr<Ip::IpIntfStatus const> const& status) {
  ipIntfStatus_ = status;
}

void SessionSm::ip6IntfStatusIs(Zem::Ptr<Ip6::IntfStatus const> const& status) {
  ip6IntfStatus_ = status;
}

HeadersInfo SessionSm::controlHeadersInfo(BfdAuthType authType) const {
  Pelix::AddressFamily const af = peer().ip.af();
  return {.af = af, .hasL2 = isMicroSession(), .outerAf = af, .authType = authType};
}

std::optional<SessionSm::ControlPath> SessionSm::resolveControlPath() {
  ControlPath path;
  if (!isMicroSession()) {
    return path;
  }
  if (peer().type == Bfd::SessionType::perLinkRfc7130) {
    path.dstMac = ethAddrRfc7130;
    path.dstPort = bfdMicroPort;
  } else {
    path.dstMac = neighbourMac();
    if (path.dstMac.isZero()) {
      ZEM_TRACE_CALL(7, " could not find dmac when setting txPacket; add myself to arpWaiter.");
      sessionDemuxSm()->doAddToArpWaiter(peer(), disc());
      return std::nullopt;
    }
    framedNeighbourMacIs(path.dstMac);
  }
  auto const member = sessionDemuxSm()->ethIntfStatusDir()->intfStatus(peer().intf);
  if (!member) {
    ZEM_TRACE_CALL(9, " return as ethIntfStatus is not present for {}", peer());
    return std::nullopt;
  }
  path.srcMac = member->addr();
  return path;
}

// A member's neighbour is the one learnt on its aggregate.
Pelix::EthAddr SessionSm::neighbourMac() const {
  return sessionDemuxSm()->peerEthAddrForLag(peer());
}

void SessionSm::framedNeighbourMacIs(Pelix::EthAddr const& mac) {
  framedNeighbourMac_ = mac;
  sessionDemuxSm()->doAddToNeighborUsers(peer(), disc());
}

// A neighbour that has only gone unresolved may still take the frames that we send.
bool SessionSm::neighbourMacMoved() const {
  if (framedNeighbourMac_.isZero()) {
    return false;
  }
  Pelix::EthAddr const now = neighbourMac();
  return !now.isZero() && now != framedNeighbourMac_;
}

bool SessionSm::usableSrcIp(Pelix::IpGenAddr const& srcIp) const {
  if (srcIp.isZero() || srcIp.af() != peer().ip.af()) {
    ZEM_TRACE_CALL(9, " return as no valid src ip is configured. peer: {}", peer());
    return false;
  }
  return true;
}

void SessionSm::addressFrame(BfdPacketsManager& pktMgr, Pelix::IpGenAddr const& srcIp,
                             ControlPath const& path) const {
  ZEM_TRACE(9, "updateTxSetPacketHdrs peer {} intf {} srcIp {} dstIp {} srcMac {} dstMac {}",
            peer().ip, peer().intf, srcIp, peer().ip, path.srcMac, path.dstMac);
  pktMgr.updateHdrs(srcIp, peer().ip, udpSrcPort(), path.dstPort, path.srcMac, path.dstMac, 0);
}

HeadersInfo SessionSm::tunnelHeadersInfo(Bfd::VxlanTunnel const& tunnel) const {
  return {.af = peer().ip.af(), .hasL2 = true, .hasVxlan = true, .outerAf = tunnel.outerDstIp.af()};
}

bool SessionSm::usableTunnel(Bfd::VxlanTunnel const& tunnel) const {
  bool const outerFits = tunnel.outerDstIp.af() != Pelix::AddressFamily::unset &&
                         tunnel.outerSrcIp.af() == tunnel.outerDstIp.af();
  bool const innerFits = tunnel.innerSrcIp.af() != Pelix::AddressFamily::unset &&
                         tunnel.innerSrcIp.af() == peer().ip.af();
  if (!outerFits || !innerFits) {
    ZEM_TRACE_CALL(5, " an address is unset or of the wrong family. peer: {}, tunnel: {}", peer(),
                   tunnel);
  }
  return outerFits && innerFits;
}

void SessionSm::addressTunnelFrame(BfdPacketsManager& pktMgr,
                                   Bfd::VxlanTunnel const& tunnel) const {
  addressFrame(pktMgr, tunnel.innerSrcIp, {tunnel.innerSrcMac, tunnel.innerDstMac});

  // That leaves the Ethernet header alone if a MAC address is zero, which a tunnel's may be.
  Pelix::EthHdr& eth = *pktMgr.ethHdr();
  eth.dstIs(tunnel.innerDstMac);
  eth.srcIs(tunnel.innerSrcMac);
  eth.typeIs(Pelix::ethTypeOf(peer().ip.af()));

  // Last, because the outer checksum covers the inner frame.
  pktMgr.updateVTHdrs(tunnel);
}

Zem::Ptr<SessionSm> sessionSmFactory(SessionSm::Inputs const& inputs) {
  return SessionSm::SessionSmIs(inputs);
}

} // namespace Vigil
