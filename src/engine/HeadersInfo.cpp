/*
 * Computes the sizes and offsets of a transmit frame from its header flags, and prints those
 * flags. The sums must agree with the headers that are really prepended, or the control packet is
 * not where bfdOffset() says.
 */
#include "engine/HeadersInfo.h"

#include <ostream>

#include "engine/BfdPkt.h"
#include "zem/Value.h"

namespace Vigil {
namespace {

size_t ipAndUdpLength(Pelix::AddressFamily af) {
  size_t ip = af == Pelix::AddressFamily::ipv4 ? sizeof(Pelix::IpHdr) : sizeof(Pelix::Ip6Hdr);
  return ip + sizeof(Pelix::UdpHdr);
}

} // namespace

// Plain IPv4 gives 20 + 8 = 28. With an inner Ethernet header and VXLAN over IPv4 it is 28 + 14 +
// 28 + 8 = 78; no outer Ethernet header is counted.
U32 HeadersInfo::bfdOffset() const {
  size_t offset = ipAndUdpLength(af);
  if (hasL2) {
    offset += sizeof(Pelix::EthHdr) + (hasDot1q ? sizeof(Pelix::Eth8021QHdr) : 0);
  }
  if (hasVxlan) {
    offset += ipAndUdpLength(outerAf) + sizeof(Pelix::VxlanHdr);
  }
  return static_cast<U32>(offset);
}

U32 HeadersInfo::bfdAreaLength() const {
  return sizeof(BfdPkt) + (authType == BfdAuthType::authDebugSeqNum ? debugSeqNumLength : 0);
}

std::string HeadersInfo::stringValue() const {
  // Doubled braces print as single ones, and :d shows the flags as 0 or 1.
  return fmt::format("Value('Vigil::HeadersInfo', ** {{'af': {}, 'hasL2': {:d}, 'hasDot1q': {:d}, "
                     "'hasVxlan': {:d}, 'outerAf': {}, 'authType': {}}})",
                     af, hasL2, hasDot1q, hasVxlan, outerAf, authType);
}

std::ostream& operator<<(std::ostream& out, HeadersInfo const& info) {
  return out << info.stringValue();
}

} // namespace Vigil
