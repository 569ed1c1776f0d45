/*
 * Walks from the outermost header inward, checking that each header fits before reading it, and
 * records where the UDP datagrams lie. `parse` builds the layout; the checksum functions then rely
 * on its offsets without checking them again, so they need a frame with the same headers in the
 * same places. Offsets count from the start of the whole frame, inside a tunnel too, so one frame
 * serves both layers.
 */
#include "tickdu/core/Frame.h"

#include "engine/BfdPkt.h"
#include "pelix/Checksum.h"

namespace Tickdu {
namespace {

using namespace Pelix;

// The overlay covers only the fixed 20 bytes. Options can stretch the header to 60, so its own
// length is checked against what is left of the frame.
IpHdr const* ipv4At(Bytes frame, size_t offset) {
  auto const* ip = overlay<IpHdr>(frame, offset);
  bool const whole = ip && ip->version() == 4 && ip->headerLength() >= sizeof(IpHdr) &&
                     ip->headerLength() <= frame.size() - offset;
  return whole ? ip : nullptr;
}

Ip6Hdr const* ipv6At(Bytes frame, size_t offset) {
  auto const* ip = overlay<Ip6Hdr>(frame, offset);
  return ip && ip->version() == 6 ? ip : nullptr;
}

// `ipEnd` is where the IP header says its packet stops, so Ethernet padding behind it is not taken
// for payload. A UDP length below 8, zero included, is refused.
bool readUdp(Bytes frame, size_t offset, size_t ipEnd, UdpLayer& layer) {
  auto const* udp = ipEnd <= frame.size() ? overlay<UdpHdr>(frame.first(ipEnd), offset) : nullptr;
  if (!udp || udp->length() < sizeof(UdpHdr) || offset + udp->length() > ipEnd) {
    return false;
  }
  layer.udpOffset = offset;
  layer.end = offset + udp->length();
  layer.srcPort = udp->srcPort();
  layer.dstPort = udp->dstPort();
  return true;
}

bool readIpv4(Bytes frame, size_t offset, UdpLayer& layer) {
  auto const* ip = ipv4At(frame, offset);
  if (!ip || ip->protocol() != IpProto::udp || ip->isFragment()) {
    return false;
  }
  layer.ipOffset = offset;
  layer.src = ip->src();
  layer.dst = ip->dst();
  layer.ttl = ip->ttl();
  layer.tos = ip->tos();
  return readUdp(frame, offset + ip->headerLength(), offset + ip->totalLength(), layer);
}

bool readIpv6(Bytes frame, size_t offset, UdpLayer& layer) {
  auto const* ip = ipv6At(frame, offset);
  if (!ip || ip->nextHeader() != IpProto::udp) {
    return false;
  }
  layer.ipOffset = offset;
  layer.src = ip->src();
  layer.dst = ip->dst();
  layer.ttl = ip->hopLimit();
  layer.tos = ip->trafficClass();
  // The payload length leaves out the fixed header, where IPv4's total length includes it.
  auto const udpOffset = offset + sizeof(Ip6Hdr);
  return readUdp(frame, udpOffset, udpOffset + ip->payloadLength(), layer);
}

bool readEthernet(Bytes frame, size_t offset, UdpLayer& layer) {
  auto const* ethernet = overlay<EthHdr>(frame, offset);
  if (!ethernet) {
    return false;
  }
  auto type = ethernet->type();
  offset += sizeof(EthHdr);
  // One tag is stepped over. Behind a second, the type is still dot1q and neither reader below is
  // tried.
  if (auto const* tag = overlay<Eth8021QHdr>(frame, offset); tag && type == EthType::dot1q) {
    type = tag->type();
    offset += sizeof(Eth8021QHdr);
  }
  return (type == EthType::ip && readIpv4(frame, offset, layer)) ||
         (type == EthType::ip6 && readIpv6(frame, offset, layer));
}

bool readOutermost(Bytes frame, Framing framing, UdpLayer& layer) {
  return framing == Framing::ethernet ? readEthernet(frame, 0, layer)
                                      : readIpv4(frame, 0, layer) || readIpv6(frame, 0, layer);
}

bool isBfdPort(UdpPort port) {
  return port == Vigil::bfdControlPort || port == Vigil::bfdEchoPort || port == Vigil::bfdMicroPort;
}

bool ipValid(Bytes frame, UdpLayer const& layer) {
  // IPv6 has no header checksum. For IPv4 the slice is the header with its options, bytes 14 to 34
  // behind an untagged Ethernet header.
  return layer.src.isV6() || ipChecksumValid(frame.first(layer.udpOffset).subspan(layer.ipOffset));
}

bool udpValid(Bytes frame, UdpLayer const& layer) {
  auto const datagram = frame.first(layer.end).subspan(layer.udpOffset);
  return layer.src.isV4() ? udpChecksumValid(*overlay<IpHdr>(frame, layer.ipOffset), datagram)
                          : udpChecksumValid(*overlay<Ip6Hdr>(frame, layer.ipOffset), datagram);
}

void updateUdp(MutableBytes frame, UdpLayer const& layer) {
  auto const datagram = frame.first(layer.end).subspan(layer.udpOffset);
  if (layer.src.isV4()) {
    updateUdpChecksum(*overlay<IpHdr>(frame, layer.ipOffset), datagram);
  } else {
    updateUdpChecksum(*overlay<Ip6Hdr>(frame, layer.ipOffset), datagram);
  }
}

} // namespace

std::optional<FrameLayout> FrameLayout::parse(Bytes frame, Framing framing) {
  std::optional<FrameLayout> layout(std::in_place);
  auto& bfd = layout->bfd;
  bool found = readOutermost(frame, framing, bfd);
  // The port of a tunnel that we send into is configured, so any other port may be one.
  if (found && !isBfdPort(bfd.dstPort)) {
    // The outer layer is copied before `bfd` is overwritten with the inner one, which must end
    // within the outer datagram. In a frame that starts with IPv4 without options, the VXLAN
    // header is at 28, the inner Ethernet header at 36 and the inner IP header at 50.
    auto const& tunnel = layout->tunnel.emplace(bfd);
    found = readEthernet(frame.first(tunnel.end), tunnel.payloadOffset() + sizeof(VxlanHdr), bfd) &&
            bfd.dstPort == Vigil::bfdControlPort;
  }
  if (!found) {
    // A reader that fails midway leaves its layer half filled.
    layout.reset();
  }
  return layout;
}

bool FrameLayout::ipChecksumsValid(Bytes frame) const {
  return ipValid(frame, bfd) && (!tunnel || ipValid(frame, *tunnel));
}

bool FrameLayout::udpChecksumsValid(Bytes frame) const {
  return udpValid(frame, bfd) && (!tunnel || udpValid(frame, *tunnel));
}

void FrameLayout::updateUdpChecksums(MutableBytes frame) const {
  updateUdp(frame, bfd);
  if (tunnel) {
    updateUdp(frame, *tunnel); // covers the inner one
  }
}

bool startsWithHeader(Bytes frame, Framing framing) {
  return framing == Framing::ethernet ? frame.size() >= sizeof(EthHdr)
                                      : ipv4At(frame, 0) || ipv6At(frame, 0);
}

void completeIpHeader(MutableBytes frame) {
  // Null for IPv6, which is left as it is.
  if (auto const* ip = ipv4At(frame, 0)) {
    updateIpChecksum(frame.first(ip->headerLength()));
  }
}

} // namespace Tickdu
