// The packets were built by scapy, and their messages packed with Python's struct module.
#include "engine/ReceivedPacket.h"

#include <gtest/gtest.h>

#include "support/Hex.h"

namespace Vigil {
namespace {

constexpr char const* ipv4OnEthernet =
    "6a000000 16000000 00000000 00000000 44332211 07000000 08000000 0e000000 2a000000 "
    "42000000 02000000 00020200 00000001 080045c0 00340000 0000ff11 a6f60a00 00010a00 "
    "0002c001 0ec80020 833c20c0 03181122 33445566 77880004 93e00003 d0900000 0000";
constexpr char const* ipv6 =
    "70000000 16000000 00000000 00000000 44332211 07000000 00000000 00000000 30000000 "
    "48000000 6c000000 002011ff 20010db8 00000000 00000000 00000001 20010db8 00000000 "
    "00000000 00000002 c0010ec8 00203bca 20c00318 11223344 55667788 000493e0 0003d090 "
    "00000000";

tickd_msg_rx_packet_change& bodyIn(std::vector<U8>& message) {
  return *Pelix::mutableOverlay<tickd_msg_rx_packet_change>(message, sizeof(nlmsghdr));
}

TEST(ReceivedPacket, EitherFamilyIsTakenApart) {
  for (auto [hex, member, src, dst] : {std::tuple{ipv4OnEthernet, 8u, "10.0.0.1", "10.0.0.2"},
                                       std::tuple{ipv6, 0u, "2001:db8::1", "2001:db8::2"}}) {
    auto message = Testing::fromHex(hex);
    auto const& body = bodyIn(message);
    EXPECT_EQ(std::tuple(body.disc(), body.ifindex(), body.member_ifindex()),
              std::tuple(0x11223344u, 7u, member));
    auto packet = ReceivedPacket::parse(body).value();
    EXPECT_EQ(packet.srcIp.stringValue(), src);
    EXPECT_EQ(packet.dstIp.stringValue(), dst);
    EXPECT_EQ(std::tuple(packet.ttl, packet.tos, packet.srcPort, packet.dstPort),
              std::tuple(255, 0xC0, 49153, 3784));
    EXPECT_EQ(packet.bfdPkt().yourDiscU32(), 0x55667788u);
  }
}

TEST(ReceivedPacket, HeadersOutsideThePacketAreRefused) {
  struct Case {
    U32 l3Offset;
    U32 bfdOffset;
    U32 length;
  };
  for (auto [l3Offset, bfdOffset, length] :
       {Case{0, 48, 0}, Case{0, 48, 71}, Case{0, 49, 72}, Case{0, 7, 72}, Case{0, 0xFFFFFFF0, 72},
        Case{33, 48, 72}, Case{0xFFFFFFF0, 48, 72}}) {
    auto message = Testing::fromHex(ipv6);
    auto& body = bodyIn(message);
    body.l3_offsetIs(l3Offset);
    body.bfd_offsetIs(bfdOffset);
    body.pkt_lenIs(length);
    EXPECT_FALSE(ReceivedPacket::parse(body)) << l3Offset << ' ' << bfdOffset << ' ' << length;
  }
}

} // namespace
} // namespace Vigil
