/*
 * Checks how a BFD session over VXLAN behaves before, while and after it has a tunnel to send
 * through. The tests start a session with no tunnel, and all but the last then publish one and
 * read the requests that reached the engine and the session's status. Reading the sent requests
 * also takes them, so a bare read marks where the next expectation begins.
 */
#include "pelix/Checksum.h"
#include "session/SessionRig.h"

namespace Testing {
namespace {

using enum OperState;

Bfd::VxlanTunnel tunnel(char const* outerSrc = "192.0.2.1", char const* outerDst = "192.0.2.2",
                        char const* innerSrc = "10.0.0.1") {
  // The VNI fills the upper 24 bits of its word, so 5000 is shifted past the reserved low octet.
  return {.outerSrcIp = address(outerSrc),
          .outerDstIp = address(outerDst),
          .vniAndReserved = 5000 << 8,
          .innerSrcIp = address(innerSrc),
          .innerDstMac = {2, 0, 0, 0, 0, 2}};
}

void publish(SessionRig& rig, Bfd::VxlanTunnel const& tunnel) {
  // The session must exist already, and be a VXLAN one: the cast to a reference throws
  // std::bad_cast otherwise.
  auto const config = Zem::make<Bfd::VxlanTunnelConfig>(rig.peer, tunnel, Bfd::BfdIntfConfig{});
  dynamic_cast<Vigil::VxlanTunnelSessionSm&>(rig.session()).vxlanTunnelCfgIs(config);
  rig.clock.settle();
}

class VxlanTunnel : public SessionTest {
protected:
  VxlanTunnel() : SessionTest(peerAt("10.0.0.2", SessionType::vxlan, "")) { start(); }
};
using VxlanTunnelTable = SessionTableTest;

TEST_F(VxlanTunnelTable, TheLatchOffsetFindsTheControlPacketInEveryStack) {
  struct Row {
    char const* peer;
    Bfd::VxlanTunnel tunnel;
    size_t length, offset, innerEth;
  };
  // The frame begins at the outer IP header. With IPv4 outside, 20 octets, 8 of UDP and 8 of VXLAN
  // put the inner Ethernet header at 36; its 14, an inner IPv4 header of 20 and 8 of UDP put the
  // control packet at 78, and its 24 octets end the frame at 102. Each IPv6 header in place of an
  // IPv4 one adds 20.
  for (Row const& row : {Row{"10.0.0.2", tunnel(), 102, 78, 36},
                         Row{"fd00::2", tunnel("192.0.2.1", "192.0.2.2", "fd00::1"), 122, 98, 36},
                         Row{"10.0.0.2", tunnel("fd01::1", "fd01::2"), 122, 98, 56},
                         Row{"fd00::2", tunnel("fd01::1", "fd01::2", "fd00::1"), 142, 118, 56}}) {
    SCOPED_TRACE(fmt::format("{} in {}", row.peer, row.tunnel));
    SessionRig rig(manualClock, peerAt(row.peer, SessionType::vxlan, ""));
    rig.status->debugSeqNumIs(true);
    rig.start();
    publish(rig, row.tunnel);

    EngineRequest const& request = rig.last("txSet");
    EXPECT_EQ(request.frame().size(), row.length);
    EXPECT_EQ(request.tx().latchOffset(), row.offset);
    EXPECT_EQ(rig.demux.mirror->tx(rig.disc).latchOffset, row.offset);
    EXPECT_EQ(request.tx().type(), Vigil::BfdTxSessionType::txSessionIp);
    EXPECT_EQ(request.tx().authType(), Vigil::BfdAuthType::authReserved);
    EXPECT_EQ(request.pkt().myDiscU32(), rig.disc);
    EXPECT_EQ(request.at<Pelix::EthHdr>(row.innerEth).dst(), row.tunnel.innerDstMac);
    EXPECT_EQ(request.at<Pelix::EthHdr>(row.innerEth).type(), Pelix::ethTypeOf(rig.peer.ip.af()));
    // The outer UDP header starts 16 octets before the inner Ethernet header, at 20 or 40, and its
    // checksum covers everything from there on.
    auto const outer = request.frame().subspan(row.innerEth - 16);
    EXPECT_TRUE(row.tunnel.outerDstIp.isV4()
                    ? udpChecksumValid(request.at<Pelix::IpHdr>(0), outer)
                    : udpChecksumValid(request.at<Pelix::Ip6Hdr>(0), outer));
    EXPECT_EQ(rig.status->localIp(), row.tunnel.innerSrcIp);
  }
}

TEST_F(VxlanTunnel, WaitsForItsTunnelAndThenUsesTheIntervalsConfiguredMeanwhile) {
  status->intervalConfigIs({100, 200, 5});
  status->debugSeqNumIs(true);
  receive({.state = init});
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(status->status(), down);

  publish(*this, tunnel());
  // The neighbour would take a packet every 50 ms, but the session's own 100 ms is the slower and
  // sets the period: max(100'000, 50'000) microseconds.
  receive({.state = init, .minRx = 50'000});
  EXPECT_EQ(last("txSet").tx().period(), 100'000);
  EXPECT_EQ(last("txSet").pkt().minRxIntvU32(), 200'000);
  EXPECT_EQ(last("txSet").pkt().detectMult(), 5);
}

TEST_F(VxlanTunnel, SendsNoFrameUntilItHasAUsableTunnel) {
  // In order: blank outer addresses, outer addresses of two families, no inner source, an inner
  // source of another family than the peer, and one equal to the peer.
  for (auto const& unusable :
       {tunnel("", ""), tunnel("192.0.2.1", "fd01::2"), tunnel("192.0.2.1", "192.0.2.2", ""),
        tunnel("192.0.2.1", "192.0.2.2", "fd00::1"),
        tunnel("192.0.2.1", "192.0.2.2", "10.0.0.2")}) {
    publish(*this, unusable);
    EXPECT_THAT(all("txSet"), IsEmpty()) << fmt::format("{}", unusable);
  }
  EXPECT_TRUE(status->localIp().isZero());
  publish(*this, tunnel());
  EXPECT_THAT(all("txSet"), SizeIs(1));
}

TEST_F(VxlanTunnel, AReplacementOfAnotherFamilyCarriesTheNextFrame) {
  publish(*this, tunnel());
  sent();
  publish(*this, tunnel("fd01::1", "fd01::2"));
  // The new tunnel causes no request by itself; the outer header changes with the request that the
  // next state change makes.
  EXPECT_EQ(sent(), "");
  receive({.state = init});
  EXPECT_EQ(last("txSet").at<Pelix::Ip6Hdr>(0).dst().stringValue(), "fd01::2");
}

TEST_F(VxlanTunnel, ResumesWhenItsTunnelIsPublishedAgain) {
  publish(*this, tunnel());
  receive({.state = init});
  session().prepareToDie();
  EXPECT_FALSE(status->asyncSending());

  publish(*this, tunnel());
  EXPECT_TRUE(status->asyncSending());
  receive({.state = init});
  EXPECT_EQ(status->status(), up);
}

TEST_F(VxlanTunnel, OutlivesTheLossOfItsTunnelWhileShutDown) {
  publish(*this, tunnel());
  status->adminDownSendingIs(true);
  session().prepareToDie();
  clock.advance(5s);
  ASSERT_TRUE(alive());
  sent();

  publish(*this, tunnel());
  // A tunnel that arrives during the shutdown is kept but not used until admin down is lifted.
  EXPECT_EQ(sent(), "");
  status->adminDownSendingIs(false);
  EXPECT_THAT(sent(), testing::StartsWith("txSet"));
}

TEST_F(VxlanTunnelTable, GoesQuietlyIfItNeverHadATunnel) {
  for (bool const graceful : {false, true}) {
    SessionRig rig(manualClock, peerAt("10.0.0.2", SessionType::vxlan, ""));
    rig.start();
    rig.status->adminDownSendingIs(graceful);
    rig.withdraw();
    manualClock.advance(1100ms);
    EXPECT_FALSE(rig.alive());
    EXPECT_EQ(rig.sent(), "");
  }
}

} // namespace
} // namespace Testing
