// Overlays of the Ethernet, IP, UDP and VXLAN headers. They store network byte order; their readers
// and setters speak host order.
#pragma once

#include "pelix/Address.h"
#include "pelix/Overlay.h"

namespace Pelix {

enum class EthType : U16 { ip = 0x0800, dot1q = 0x8100, ip6 = 0x86DD };
enum class IpProto : U8 { udp = 17 };
using UdpPort = U16;

constexpr EthType ethTypeOf(AddressFamily af) {
  return af == AddressFamily::ipv4 ? EthType::ip : EthType::ip6;
}

class EthHdr {
  PELIX_FIELD(0, EthAddr, dst);
  PELIX_FIELD(6, EthAddr, src);
  PELIX_NET_FIELD(12, EthType, type);
};
static_assert(sizeof(EthHdr) == 14);

// What follows an Ethernet header of type dot1q.
class Eth8021QHdr {
  PELIX_NET_FIELD(0, U16, tagControl);
  PELIX_NET_FIELD(2, EthType, type);

  static constexpr U16 vlanMask = 0x0FFF;
};
static_assert(sizeof(Eth8021QHdr) == 4);

// RFC 791, without the options.
class IpHdr {
  PELIX_FIELD(0, U8, versionAndLength);
  PELIX_FIELD(1, U8, tos);
  PELIX_NET_FIELD(2, U16, totalLength);
  PELIX_NET_FIELD(4, U16, id);
  PELIX_NET_FIELD(6, U16, fragment);
  PELIX_FIELD(8, U8, ttl);
  PELIX_FIELD(9, IpProto, protocol);
  PELIX_NET_FIELD(10, U16, checksum);
  PELIX_FIELD(12, IpAddr, src);
  PELIX_FIELD(16, IpAddr, dst);

  static constexpr U8 version4WithoutOptions = 0x45;

  unsigned version() const { return versionAndLength() >> 4; }
  // In bytes, options included.
  size_t headerLength() const { return (versionAndLength() & 0x0Fu) * 4; }
  bool isFragment() const { return (fragment() & 0x3FFF) != 0; }
};
static_assert(sizeof(IpHdr) == 20);

// RFC 8200 section 3.
class Ip6Hdr {
  PELIX_NET_FIELD(0, U32, versionClassFlow);
  PELIX_NET_FIELD(4, U16, payloadLength);
  PELIX_FIELD(6, IpProto, nextHeader);
  PELIX_FIELD(7, U8, hopLimit);
  PELIX_FIELD(8, Ip6Addr, src);
  PELIX_FIELD(24, Ip6Addr, dst);

  unsigned version() const { return versionClassFlow() >> 28; }
  U8 trafficClass() const { return static_cast<U8>(versionClassFlow() >> 20); }
  // Version 6 and no flow label.
  void versionAndClassIs(U8 trafficClass) {
    versionClassFlowIs(6u << 28 | U32{trafficClass} << 20);
  }
};
static_assert(sizeof(Ip6Hdr) == 40);

// RFC 768.
class UdpHdr {
  PELIX_NET_FIELD(0, UdpPort, srcPort);
  PELIX_NET_FIELD(2, UdpPort, dstPort);
  PELIX_NET_FIELD(4, U16, length);
  PELIX_NET_FIELD(6, U16, checksum);
};
static_assert(sizeof(UdpHdr) == 8);

// RFC 7348 section 5.
class VxlanHdr {
  PELIX_NET_FIELD(0, U32, flags);
  PELIX_NET_FIELD(4, U32, vniAndReserved);

  static constexpr UdpPort udpPort = 4789;
  static constexpr U32 vniValidFlag = 0x0800'0000;
};
static_assert(sizeof(VxlanHdr) == 8);

} // namespace Pelix
