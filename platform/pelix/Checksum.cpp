/*
 * Sums bytes into a wide total, folds that to 16 bits and complements it, both to fill in checksum
 * fields and to verify them. Verification runs over the stored checksum as well and expects 0, so
 * the writers must clear the field before they sum.
 */
#include "pelix/Checksum.h"

#include "zem/Error.h"

namespace Pelix {
namespace {

// Adds 32 bits at a time and leaves the carries for finish() (RFC 1071 section 2).
U64 sum(Bytes bytes) {
  U64 total = 0;
  size_t offset = 0;
  for (; auto const* word = overlay<NetU32>(bytes, offset); offset += sizeof *word) {
    total += word->value();
  }
  // The last one to three bytes count as a word padded with zeros: 01 02 03 adds 0x01020300.
  for (unsigned shift = 24; offset < bytes.size(); ++offset, shift -= 8) {
    total += U32{bytes[offset]} << shift;
  }
  return total;
}

U16 finish(U64 total) {
  // One fold can carry again: 0x1FFFF becomes 0x10000 and then 1.
  while (total > 0xFFFF) {
    total = (total & 0xFFFF) + (total >> 16);
  }
  return static_cast<U16>(~total);
}

// The pseudo-headers of the two families hold the same terms, in another order.
template <class Ip> U16 udpChecksum(Ip const& ip, Bytes datagram) {
  return finish(sum(ip.src().bytes()) + sum(ip.dst().bytes()) + static_cast<U8>(IpProto::udp) +
                datagram.size() + sum(datagram));
}

template <class Ip> void writeUdpChecksum(Ip const& ip, MutableBytes datagram) {
  auto* udp = mutableOverlay<UdpHdr>(datagram);
  ZEM_ASSERT(udp);
  udp->checksumIs(0);
  U16 checksum = udpChecksum(ip, datagram);
  // The substitute still verifies: a result of 0 means the total folded to 0xFFFF, and adding
  // 0xFFFF to that folds to 0xFFFF again.
  udp->checksumIs(checksum == 0 ? 0xFFFF : checksum);
}

} // namespace

U16 internetChecksum(Bytes bytes) {
  return finish(sum(bytes));
}

void updateIpChecksum(MutableBytes header) {
  auto* ip = mutableOverlay<IpHdr>(header);
  ZEM_ASSERT(ip);
  ip->checksumIs(0);
  ip->checksumIs(internetChecksum(header));
}

void updateUdpChecksum(IpHdr const& ip, MutableBytes datagram) {
  writeUdpChecksum(ip, datagram);
}

void updateUdpChecksum(Ip6Hdr const& ip, MutableBytes datagram) {
  writeUdpChecksum(ip, datagram);
}

bool udpChecksumValid(IpHdr const& ip, Bytes datagram) {
  auto const* udp = overlay<UdpHdr>(datagram);
  // A datagram too short for its header is invalid here, while writeUdpChecksum() asserts.
  return udp && (udp->checksum() == 0 || udpChecksum(ip, datagram) == 0);
}

bool udpChecksumValid(Ip6Hdr const& ip, Bytes datagram) {
  auto const* udp = overlay<UdpHdr>(datagram);
  return udp && udp->checksum() != 0 && udpChecksum(ip, datagram) == 0;
}

} // namespace Pelix
