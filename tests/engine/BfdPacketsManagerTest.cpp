// The expected frames were built by scapy, and the messages packed with Python's struct module.
#include "engine/BfdPacketsManager.h"

#include <gtest/gtest.h>

#include "support/Hex.h"

namespace Vigil {
namespace {

using enum Pelix::AddressFamily;
using Testing::toHex;

constexpr U32 disc = 0x11223344;
constexpr Pelix::EthAddr ourMac{2, 0, 0, 0, 0, 1};
constexpr Pelix::EthAddr theirMac{2, 0, 0, 0, 0, 2};

Pelix::IpGenAddr ip(std::string_view text) {
  return Pelix::IpGenAddr::parse(text).value();
}

HeadersInfo tunnelled(Pelix::AddressFamily inner, Pelix::AddressFamily outer) {
  return {.af = inner, .hasL2 = true, .hasVxlan = true, .outerAf = outer};
}

Bfd::VxlanTunnel tunnel(Pelix::AddressFamily af) {
  Bfd::VxlanTunnel tunnel;
  tunnel.outerSrcIp = ip(af == ipv4 ? "192.0.2.1" : "2001:db8:f::1");
  tunnel.outerDstIp = ip(af == ipv4 ? "192.0.2.2" : "2001:db8:f::2");
  tunnel.outerSrcPort = 50000;
  tunnel.outerDstPort = 4789;
  tunnel.flags = 0x08000000;
  tunnel.vniAndReserved = 0x12345600;
  return tunnel;
}

void completeFrame(BfdPacketsManager& manager, U32 yourDisc) {
  BfdPkt& pkt = *manager.bfdPkt();
  pkt.headerIs(Bfd::BfdHeader(0x20C00318));
  pkt.myDiscIs(Bfd::Discriminator(disc));
  pkt.yourDiscIs(Bfd::Discriminator(yourDisc));
  pkt.minTxIntvIs(Bfd::BfdMicrosecond(300000));
  pkt.minRxIntvIs(Bfd::BfdMicrosecond(250000));

  HeadersInfo const& stack = manager.headersInfo();
  manager.updateHdrs(ip(stack.af == ipv4 ? "10.0.0.1" : "2001:db8::1"),
                     ip(stack.af == ipv4 ? "10.0.0.2" : "2001:db8::2"), 49153, 3784, ourMac,
                     stack.hasL2 ? theirMac : Pelix::EthAddr(), stack.hasDot1q ? 100 : 0);
  if (stack.hasVxlan) {
    manager.updateVTHdrs(tunnel(stack.outerAf));
  }
}

struct Frame {
  char const* name;
  HeadersInfo stack;
  U32 bfdOffset;
  char const* hex;
};

Frame const frames[] = {
    {"IPv4",
     {.af = ipv4},
     28,
     "45c00034 00000000 ff110000 0a000001 0a000002 c0010ec8 0020833c 20c00318 11223344 "
     "55667788 000493e0 0003d090 00000000"},
    {"IPv4 on Ethernet",
     {.af = ipv4, .hasL2 = true},
     42,
     "02000000 00020200 00000001 080045c0 00340000 0000ff11 a6f60a00 00010a00 0002c001 "
     "0ec80020 833c20c0 03181122 33445566 77880004 93e00003 d0900000 0000"},
    {"IPv4 tagged",
     {.af = ipv4, .hasL2 = true, .hasDot1q = true},
     46,
     "02000000 00020200 00000001 81000064 080045c0 00340000 0000ff11 a6f60a00 00010a00 "
     "0002c001 0ec80020 833c20c0 03181122 33445566 77880004 93e00003 d0900000 0000"},
    {"IPv6",
     {.af = ipv6},
     48,
     "6c000000 002011ff 20010db8 00000000 00000000 00000001 20010db8 00000000 00000000 "
     "00000002 c0010ec8 00203bca 20c00318 11223344 55667788 000493e0 0003d090 00000000"},
    {"IPv6 on Ethernet",
     {.af = ipv6, .hasL2 = true},
     62,
     "02000000 00020200 00000001 86dd6c00 00000020 11ff2001 0db80000 00000000 00000000 "
     "00012001 0db80000 00000000 00000000 0002c001 0ec80020 3bca20c0 03181122 33445566 "
     "77880004 93e00003 d0900000 0000"},
    {"IPv6 tagged",
     {.af = ipv6, .hasL2 = true, .hasDot1q = true},
     66,
     "02000000 00020200 00000001 81000064 86dd6c00 00000020 11ff2001 0db80000 00000000 "
     "00000000 00012001 0db80000 00000000 00000000 0002c001 0ec80020 3bca20c0 03181122 "
     "33445566 77880004 93e00003 d0900000 0000"},
    {"room for debug sequence numbers",
     {.af = ipv6, .hasL2 = true, .authType = BfdAuthType::authDebugSeqNum},
     62,
     "02000000 00020200 00000001 86dd6c00 00000028 11ff2001 0db80000 00000000 00000000 "
     "00012001 0db80000 00000000 00000000 0002c001 0ec80028 3bba20c0 03181122 33445566 "
     "77880004 93e00003 d0900000 00000000 00000000 0000"},
    {"IPv4 in an IPv4 tunnel", tunnelled(ipv4, ipv4), 78,
     "45000066 00000000 ff110000 c0000201 c0000202 c35012b5 00523d3d 08000000 12345600 "
     "02000000 00020200 00000001 080045c0 00340000 0000ff11 a6f60a00 00010a00 0002c001 "
     "0ec80020 833c20c0 03181122 33445566 77880004 93e00003 d0900000 0000"},
    {"IPv6 in an IPv4 tunnel", tunnelled(ipv6, ipv4), 98,
     "4500007a 00000000 ff110000 c0000201 c0000202 c35012b5 00662c15 08000000 12345600 "
     "02000000 00020200 00000001 86dd6c00 00000020 11ff2001 0db80000 00000000 00000000 "
     "00012001 0db80000 00000000 00000000 0002c001 0ec80020 3bca20c0 03181122 33445566 "
     "77880004 93e00003 d0900000 0000"},
    {"IPv4 in an IPv6 tunnel", tunnelled(ipv4, ipv6), 98,
     "60000000 005211ff 20010db8 000f0000 00000000 00000001 20010db8 000f0000 00000000 "
     "00000002 c35012b5 005265ae 08000000 12345600 02000000 00020200 00000001 080045c0 "
     "00340000 0000ff11 a6f60a00 00010a00 0002c001 0ec80020 833c20c0 03181122 33445566 "
     "77880004 93e00003 d0900000 0000"},
    {"IPv6 in an IPv6 tunnel", tunnelled(ipv6, ipv6), 118,
     "60000000 006611ff 20010db8 000f0000 00000000 00000001 20010db8 000f0000 00000000 "
     "00000002 c35012b5 00665486 08000000 12345600 02000000 00020200 00000001 86dd6c00 "
     "00000020 11ff2001 0db80000 00000000 00000000 00012001 0db80000 00000000 00000000 "
     "0002c001 0ec80020 3bca20c0 03181122 33445566 77880004 93e00003 d0900000 0000"},
};

TEST(BfdPacketsManager, EveryHeaderStackMatchesAnIndependentBuilder) {
  for (auto const& [name, stack, bfdOffset, hex] : frames) {
    SCOPED_TRACE(name);
    auto manager = bfdPacketsManagerFactory({}, stack);
    // The checksums of an earlier frame must not leak into the next.
    completeFrame(*manager, 0);
    completeFrame(*manager, 0x55667788);

    EXPECT_EQ(toHex(trailerOf(*manager->txSetPacket())), hex);
    EXPECT_EQ(stack.bfdOffset(), bfdOffset);
    nlmsghdr const& header = *nlHeader(manager->txSetPacketBuffer());
    EXPECT_EQ(std::tuple(header.nlmsg_len, header.nlmsg_type, header.nlmsg_flags),
              std::tuple(56 + Testing::fromHex(hex).size(), 16, 5));
  }
}

TEST(BfdPacketsManager, ZeroMacLeavesTheEthernetHeaderAlone) {
  auto manager = bfdPacketsManagerFactory({}, {.af = ipv4, .hasL2 = true});
  completeFrame(*manager, 0);
  manager->updateHdrs(ip("10.0.0.1"), ip("10.0.0.2"), 49153, 3784, theirMac, {}, 100);
  EXPECT_EQ(toHex(Pelix::bytesOf(*manager->ethHdr())), "02000000 00020200 00000001 0800");
}

TEST(BfdPacketsManager, RxSetSessionCarriesAWholeFailureMessage) {
  auto manager = bfdPacketsManagerFactory({}, {.af = ipv6});
  BfdMsgRxSetSession& rx = *manager->rxSetSession();
  rx.headerIs(disc);
  rx.typeIs(BfdRxSessionType::rxSessionEcho);
  rx.timerActiveIs(true);
  rx.multiplierIs(3);
  rx.latchDiagnosticIs(Bfd::BfdDiagnostics::echoFunctionFailed);
  rx.latchTxPacketsIs({0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7});
  rx.periodIs(250000);
  rx.authIfIndexIs(9);
  rx.authTypeIs(BfdAuthType::authKeyedSHA1);
  rx.authFlagsIs(1);
  BfdMsgSessionFailure& failure = *manager->sessionFailure();
  failure.headerIs(disc);
  failure.intfIdIs(0x0102030405060708);
  failure.peerAddrIs(ip("2001:db8::2"));
  failure.diagnosticIs(Bfd::BfdDiagnostics::controlDetectionTimeExpired);

  EXPECT_EQ(toHex(manager->rxSetSessionBuffer()->bytes()),
            "80000000 13000500 00000000 00000000 44332211 01010302 a0000000 a1000000 a2000000 "
            "a3000000 a4000000 a5000000 a6000000 a7000000 90d00300 09000000 04010000 38000000 "
            "38000000 19000000 00000000 00000000 44332211 08070605 04030201 02000000 00000000 "
            "20010db8 00000000 00000000 00000002 01000000");
}

TEST(BfdPacketsManager, ShortRequestsMatchTheirLayouts) {
  auto manager = bfdPacketsManagerFactory({}, {.af = ipv4});
  manager->txDeletePacket()->headerIs(1);
  manager->rxDeleteSession()->headerIs(2);
  manager->getStats()->headerIs(3);
  manager->sync()->headerIs(4);
  for (auto const& [buffer, hex] : {
           std::pair{manager->txDeletePacketBuffer(),
                     "14000000 11000500 00000000 00000000 01000000"},
           std::pair{manager->rxDeleteSessionBuffer(),
                     "14000000 14000500 00000000 00000000 02000000"},
           std::pair{manager->getStatsBuffer(),
                     "18000000 17000500 00000000 00000000 03000000 00000000"},
           std::pair{manager->syncBuffer(), "14000000 18000500 00000000 00000000 04000000"},
       }) {
    EXPECT_EQ(toHex(buffer->bytes()), hex);
  }
}

TEST(BfdPacketsManager, HeadersThatTheStackLacksAreFatal) {
  auto manager = bfdPacketsManagerFactory({}, {.af = ipv4});
  auto addr = ip("10.0.0.1");
  EXPECT_DEATH(manager->updateHdrs(addr, ip("::1"), 1, 2, {}, {}, 0), "dstIp.af");
  EXPECT_DEATH(manager->updateHdrs(addr, addr, 1, 2, ourMac, theirMac, 0), "hasL2");
  EXPECT_DEATH(manager->updateVTHdrs(tunnel(ipv4)), "hasVxlan");
}

} // namespace
} // namespace Vigil
