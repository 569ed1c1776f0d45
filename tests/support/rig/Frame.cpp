#include "support/rig/Frame.h"

#include "pelix/Checksum.h"
#include "tickdu/core/Frame.h"

namespace Testing {
namespace {

using namespace Pelix;

constexpr U16 udpLength = sizeof(UdpHdr) + sizeof(Vigil::BfdPkt);

template <class T> T& append(Octets& bytes) {
  bytes.resize(bytes.size() + sizeof(T));
  return *mutableOverlay<T>(bytes, bytes.size() - sizeof(T));
}

void appendIpv4(Octets& bytes, Frame const& frame) {
  auto& ip = append<IpHdr>(bytes);
  ip.versionAndLengthIs(IpHdr::version4WithoutOptions);
  ip.tosIs(frame.tos);
  ip.totalLengthIs(sizeof ip + udpLength);
  ip.ttlIs(frame.ttl);
  ip.protocolIs(IpProto::udp);
  ip.srcIs(frame.src.v4Addr());
  ip.dstIs(frame.dst.v4Addr());
  updateIpChecksum(MutableBytes(bytes).last(sizeof ip));
}

void appendIpv6(Octets& bytes, Frame const& frame) {
  auto& ip = append<Ip6Hdr>(bytes);
  ip.versionAndClassIs(frame.tos);
  ip.payloadLengthIs(udpLength);
  ip.nextHeaderIs(IpProto::udp);
  ip.hopLimitIs(frame.ttl);
  ip.srcIs(frame.src.v6Addr());
  ip.dstIs(frame.dst.v6Addr());
}

} // namespace

std::optional<Frame> Frame::decode(Octets bytes) {
  auto const layout = Tickdu::FrameLayout::parse(bytes, Tickdu::Framing::ethernet);
  auto const* const packet = layout ? overlay<Vigil::BfdPkt>(layout->bfd.payload(bytes)) : nullptr;
  if (packet == nullptr) {
    return std::nullopt;
  }
  auto const& ethernet = *overlay<EthHdr>(bytes);
  auto const& udp = layout->bfd;
  return Frame{.srcMac = ethernet.src(),
               .dstMac = ethernet.dst(),
               .src = udp.src,
               .dst = udp.dst,
               .ttl = udp.ttl,
               .tos = udp.tos,
               .srcPort = udp.srcPort,
               .dstPort = udp.dstPort,
               .bfd = *packet,
               .tunnelDst = layout->tunnel ? std::optional(layout->tunnel->dst) : std::nullopt,
               .bytes = std::move(bytes)};
}

Octets Frame::encode() const {
  Octets out;
  auto& ethernet = append<EthHdr>(out);
  ethernet.dstIs(dstMac);
  ethernet.srcIs(srcMac);
  ethernet.typeIs(ethTypeOf(dst.af()));
  dst.isV4() ? appendIpv4(out, *this) : appendIpv6(out, *this);
  auto& udp = append<UdpHdr>(out);
  udp.srcPortIs(srcPort);
  udp.dstPortIs(dstPort);
  udp.lengthIs(udpLength);
  append<Vigil::BfdPkt>(out) = bfd;
  if (auto const layout = Tickdu::FrameLayout::parse(out, Tickdu::Framing::ethernet)) {
    layout->updateUdpChecksums(out);
  }
  return out;
}

std::vector<Zem::Nanoseconds> periodicGaps(std::vector<Frame> const& frames) {
  std::vector<Zem::Nanoseconds> gaps;
  Frame const* before = nullptr;
  for (Frame const& frame : frames) {
    if (frame.bfd.poll() || frame.bfd.final()) {
      continue;
    }
    if (before != nullptr) {
      gaps.push_back(frame.time - before->time);
    }
    before = &frame;
  }
  return gaps;
}

} // namespace Testing
