#include "pelix/Checksum.h"

#include <gtest/gtest.h>

#include "support/Hex.h"

namespace Pelix {
namespace {

using Testing::fromHex;
using Testing::toHex;

// The packets were built by scapy.
constexpr char const* oddLength4 =
    "4500001f 00010000 401166cb 0a000001 0a000002 00010002 000b186e 6f6464";
constexpr char const* oddLength6 =
    "60000000 000b1140 20010db8 00000000 00000000 00000001 20010db8 00000000 00000000 "
    "00000002 00010002 000bd0fb 6f6464";
constexpr char const* sumsToZero4 =
    "4500001e 00010000 401166cc 0a000001 0a000002 00010002 000affff ebd4";

template <class Ip> void expectUdpChecksumAgrees(char const* hex, bool validWithoutChecksum) {
  SCOPED_TRACE(hex);
  auto packet = fromHex(hex);
  Ip const& ip = *overlay<Ip>(packet);
  MutableBytes datagram = MutableBytes(packet).subspan(sizeof ip);
  EXPECT_TRUE(udpChecksumValid(ip, datagram));
  EXPECT_FALSE(udpChecksumValid(ip, datagram.first(7)));

  mutableOverlay<UdpHdr>(datagram)->checksumIs(0);
  EXPECT_EQ(udpChecksumValid(ip, datagram), validWithoutChecksum);
  updateUdpChecksum(ip, datagram);
  EXPECT_EQ(toHex(packet), hex);

  datagram.back() ^= 1;
  EXPECT_FALSE(udpChecksumValid(ip, datagram));
}

TEST(Checksum, UdpAgreesWithAnIndependentBuilder) {
  expectUdpChecksumAgrees<IpHdr>(oddLength4, true);
  expectUdpChecksumAgrees<IpHdr>(sumsToZero4, true);
  expectUdpChecksumAgrees<Ip6Hdr>(oddLength6, false);
}

TEST(Checksum, IpHeaderAgreesWithAnIndependentBuilder) {
  auto packet = fromHex(oddLength4);
  MutableBytes header = MutableBytes(packet).first(sizeof(IpHdr));
  EXPECT_TRUE(ipChecksumValid(header));
  mutableOverlay<IpHdr>(header)->checksumIs(0x1234);
  EXPECT_FALSE(ipChecksumValid(header));
  updateIpChecksum(header);
  EXPECT_EQ(toHex(packet), oddLength4);
}

} // namespace
} // namespace Pelix
