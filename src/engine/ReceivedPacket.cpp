/*
 * Takes apart a packet from the engine by the two offsets that come with it, one for the IP header
 * and one for the control packet. Nothing is returned until all bounds are checked.
 */
#include "engine/ReceivedPacket.h"

namespace Vigil {
namespace {

bool readIpHeader(Pelix::Bytes bytes, size_t offset, ReceivedPacket& packet) {
  if (auto const* ip = Pelix::overlay<Pelix::IpHdr>(bytes, offset); ip && ip->version() == 4) {
    packet.srcIp = ip->src();
    packet.dstIp = ip->dst();
    packet.ttl = ip->ttl();
    packet.tos = ip->tos();
    return true;
  }
  if (auto const* ip6 = Pelix::overlay<Pelix::Ip6Hdr>(bytes, offset); ip6 && ip6->version() == 6) {
    packet.srcIp = ip6->src();
    packet.dstIp = ip6->dst();
    packet.ttl = ip6->hopLimit();
    packet.tos = ip6->trafficClass();
    return true;
  }
  return false;
}

} // namespace

std::optional<ReceivedPacket> ReceivedPacket::parse(tickd_msg_rx_packet_change const& body) {
  Pelix::Bytes bytes = trailerOf(body);
  ReceivedPacket packet;
  // An offset below 8 would make the subtraction for the UDP header wrap around.
  if (body.bfd_offset() < sizeof(Pelix::UdpHdr) ||
      !Pelix::overlay<BfdPkt>(bytes, body.bfd_offset()) ||
      !readIpHeader(bytes, body.l3_offset(), packet)) {
    return std::nullopt;
  }
  // Needs no null test: these 8 bytes end where the control packet, already checked, begins.
  auto const* udp = Pelix::overlay<Pelix::UdpHdr>(bytes, body.bfd_offset() - sizeof(Pelix::UdpHdr));
  packet.srcPort = udp->srcPort();
  packet.dstPort = udp->dstPort();
  packet.payload = bytes.subspan(body.bfd_offset());
  return packet;
}

} // namespace Vigil
