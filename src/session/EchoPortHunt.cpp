// Returned echoes. On a LAG the neighbour's hash picks the link of the return, and an echo that
// comes back on another member proves nothing about ours; so a member tries UDP source ports until
// one returns on its own link.
#include "engine/ReceivedPacket.h"
#include "session/EchoSessionSm.h"
#include "zem/Activity.h"
#include "zem/Trace.h"

ZEM_TRACE_FACILITY("VigilEchoSessionSm");

namespace Vigil {

// How long a new port may go without any return.
constexpr Zem::Seconds sphSafetyPeriod = 1;

void EchoSessionSm::handleRxPacketChange(tickd_msg_rx_packet_change const& report) {
  auto const packet = ReceivedPacket::parse(report);
  ZEM_TRACE_CALL(8,
                 " for {} pktLen {} recv ifindex {} my ifindex {} recv srcUdpPort {}"
                 " my srcUdpPort {} disc {} echoSphOn {:d} echoActive {:d}",
                 peer(), report.pkt_len(), report.member_ifindex(), ifIndex(),
                 packet ? packet->srcPort : Pelix::UdpPort(0), srcUdpPort(), report.disc(),
                 peerStatus()->echoSphOn(), peerStatus()->echoActive());
  if (!isOwnEcho(packet)) {
    ZEM_TRACE(9, " not an echo of ours, ignored");
  } else if (isMicroSession()) {
    handleMemberEcho(report.member_ifindex());
  } else if (echoTx_) {
    ZEM_TRACE(9, " regular echo session goes active {}", ifIndex());
    peerStatus()->echoActiveIs(true);
  }
}

// Anybody can name our discriminator in a control packet. Taking that for an echo would start a
// detection timer that nothing feeds.
bool EchoSessionSm::isOwnEcho(std::optional<ReceivedPacket> const& packet) const {
  return packet && packet->dstPort == bfdEchoPort && packet->srcIp == packet->dstIp &&
         packet->srcIp == sessionSrcIp();
}

void EchoSessionSm::handleMemberEcho(U32 link) {
  bool const hunting = peerStatus()->echoSphOn() && echoTx_;
  bool const ownLink = link == ifIndex();
  if (hunting && ownLink) {
    ZEM_TRACE(9, " echo received on same member link {}", ifIndex());
    peerStatus()->echoActiveIs(true);
  } else if (hunting) {
    tryNextPort(link);
  } else if (!ownLink) {
    ZEM_TRACE(9, " echo received on ifIndex {} expected on {}", link, ifIndex());
    peerStatus()->echoActiveIs(false);
  }
}

// Deleting the packet first makes the engine send the new one at once, not a period later.
void EchoSessionSm::tryNextPort(U32 link) {
  sendTxDeletePacket();
  Pelix::UdpPort const previous = srcUdpPort();
  setUdpSrcPort(link);
  ZEM_TRACE(9,
            " previous srcPort {} echoed back on ifindex {} instead of {}, next srcPort {}"
            " sphCount {}",
            previous, link, ifIndex(), srcUdpPort(), sphCount_);
  peerStatus()->echoActiveIs(false);
  sendTxSetPacket();
}

void EchoSessionSm::setUdpSrcPort(U32 ifindex) {
  ZEM_TRACE_CALL(8, " sphCount {} prev pkt recv on {}", sphCount_, ifindex);
  if (!isMicroSession()) {
    peerStatus()->echoSrcUdpPortIs(bfdEchoPort);
    return;
  }
  oldSrcUdpPorts_.put(srcUdpPort(), ifindex);
  peerStatus()->echoSrcUdpPortIs(sessionDemuxSm()->randomSource()->randomU16());
  sphSafetyTimer_.timeMinIs(Zem::now() + sphSafetyPeriod);
}

// One retry only: maybeSetSession disarms the timer again.
void EchoSessionSm::handleSphSafetyTimer() {
  ZEM_TRACE_CALL(8, " for {}", peer());
  if (!peerStatus()->echoActive()) {
    setUdpSrcPort(0);
    maybeSetSession();
  }
}

void EchoSessionSm::handleEchoSphOn() {
  ZEM_TRACE_CALL(8, " for {}, echoSphOn: {:d}", peer(), peerStatus()->echoSphOn());
  if (peerStatus()->echoSphOn()) {
    peerStatus()->echoActiveIs(false);
    maybeSetSession();
  }
}

} // namespace Vigil
