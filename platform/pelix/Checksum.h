// The Internet checksum (RFC 1071) of IPv4 headers and of UDP datagrams. A `datagram` is the UDP
// header and exactly its payload; an IPv4 `header` includes its options.
#pragma once

#include "pelix/Headers.h"

namespace Pelix {

// In host order. It is 0 over bytes that hold their own correct checksum.
U16 internetChecksum(Bytes bytes);

void updateIpChecksum(MutableBytes header);
inline bool ipChecksumValid(Bytes header) {
  return internetChecksum(header) == 0;
}

// A checksum that comes out as 0 is written as 0xFFFF, because 0 means "none" (RFC 768).
void updateUdpChecksum(IpHdr const& ip, MutableBytes datagram);
void updateUdpChecksum(Ip6Hdr const& ip, MutableBytes datagram);

// "None" is valid over IPv4 and not over IPv6 (RFC 8200 section 8.1).
bool udpChecksumValid(IpHdr const& ip, Bytes datagram);
bool udpChecksumValid(Ip6Hdr const& ip, Bytes datagram);

} // namespace Pelix
