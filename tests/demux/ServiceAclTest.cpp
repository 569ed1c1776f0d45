// The service ACL, as it bears on sessions. What a rule matches is tested with the filter.
#include "support/Parsed.h"
#include "support/Rig.h"

namespace Testing {
namespace {

using Acl::AclType;
using Acl::Action;
using enum Bfd::BfdDiagnostics;
using testing::ElementsAre;

Acl::AccessList allBut(std::string const& prefix) {
  return {{.action = Action::deny, .source = parsed<Pelix::IpGenPrefix>(prefix)},
          {.action = Action::permit}};
}

using ServiceAcl = TwoSwitches;

TEST_F(ServiceAcl, DenyingAPeerTakesDownThatSessionAloneUntilItIsPermitted) {
  addLink("eth2", 2);
  addLink("eth3", 0, "red");
  requestBothWays("eth1");
  requestBothWays("eth1", Pelix::AddressFamily::ipv6);
  requestBothWays("eth2");
  requestBothWays("eth3");
  bringUp();

  left.aclIs(AclType::ip, allBut("10.0.0.2/32"));
  auto const onlyTheFirstIsDown =
      ElementsAre(IsDown(controlDetectionTimeExpired), IsUp(), IsUp(), IsUp());
  EXPECT_THAT(left.sessions(), onlyTheFirstIsDown);
  clock.advance(5s);
  EXPECT_THAT(left.sessions(), onlyTheFirstIsDown);

  left.aclIs(AclType::ip, allBut("10.9.9.9/32"));
  bringUp();
  EXPECT_EQ(left.flaps(), 1U);
}

// Its packets are dropped like any other's. Left Up, the session would miss what they changed, as
// the engine hands up a packet only when it differs from the last.
TEST_F(ServiceAcl, DeniedTunnelPeerIsFailedAndLaterSeenAsItIsNow) {
  left.requestTunnel("192.0.2.2", "192.0.2.1", "10.0.0.2", "10.0.0.1");
  right.requestTunnel("192.0.2.1", "192.0.2.2", "10.0.0.1", "10.0.0.2");
  bringUp();

  left.aclIs(AclType::ip, allBut("192.0.2.2/32"));
  EXPECT_THAT(left.session(), IsDown(controlDetectionTimeExpired));
  // No Poll carries a new multiplier.
  right.config.tunnels.front().intervals.mult = 5;
  right.apply();
  clock.advance(3s);
  left.aclIs(AclType::ip, std::nullopt);
  bringUp();
  EXPECT_EQ(left.session()->remoteDetectMult(), 5);
  EXPECT_EQ(left.session()->detectTime(), 5 * left.session()->operRxInterval().value());
}

TEST_F(ServiceAcl, DeniedPacketFailsTheSessionOnlyIfItIsThePeers) {
  Acl::Rule const peerAsUsual{.action = Action::permit,
                              .source = parsed<Pelix::IpGenPrefix>("10.0.0.2/32"),
                              .sourcePort = {49152, 65535}};
  left.aclIs(AclType::ip, {{peerAsUsual}});
  bringUp();
  Frame denied = right.sent.back();
  denied.srcPort = 1000;
  Frame fromStranger = denied;
  fromStranger.src = parsed<Pelix::IpGenAddr>("10.0.0.66");

  left.receive("eth1", fromStranger);
  clock.settle();
  // Nor may the stranger's port be held against the peer when the list is edited.
  left.aclIs(AclType::ip, {{peerAsUsual, {.action = Action::deny}}});
  clock.advance(3s);
  EXPECT_EQ(left.flaps(), 0U);

  left.receive("eth1", denied);
  clock.settle();
  EXPECT_EQ(left.flaps(), 1U);
}

TEST_F(ServiceAcl, DeniedEchoFailsItsSession) {
  left.echoIs("eth1", true);
  left.aclIs(AclType::ip, {{{.action = Action::deny, .tos = {1, 1}}, {.action = Action::permit}}});
  bringUp();
  ASSERT_TRUE(left.session()->echoActive());
  Frame denied = *std::ranges::find_if(left.sent, &Frame::isEcho);
  denied.dstMac = {};
  denied.ttl = 254;
  denied.tos = 1;

  // The engine itself hands up only our own echoes, and only those that come by another link.
  addLink("eth2", 2);
  left.receive("eth2", denied);
  clock.settle();
  EXPECT_EQ(left.flaps(), 1U);
  EXPECT_EQ(left.supervisor().statusPeer()->peerHistory(0)->peerSnapshot().lastDiag,
            echoFunctionFailed);
}

TEST_F(ServiceAcl, AnEditJustAfterARestartWaitsForEachSessionsFirstPacket) {
  addLink("eth2", 2);
  requestBothWays("eth1");
  requestBothWays("eth2");
  bringUp();
  left.restart();
  clock.settle();

  left.aclIs(AclType::ip, {{{.action = Action::permit,
                             .source = parsed<Pelix::IpGenPrefix>("10.0.0.2/32"),
                             .destinationPort = {3784, 3784}}}});
  clock.advance(300ms);
  EXPECT_THAT(left.sessions(), ElementsAre(IsUp(), IsDown(controlDetectionTimeExpired)));
  EXPECT_EQ(left.flaps(), 1U);
}

} // namespace
} // namespace Testing
