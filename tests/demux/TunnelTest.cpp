// Sessions inside VXLAN tunnels, listed under an interface that lends them nothing.
#include "state/BfdConfig.h"
#include "support/Rig.h"

namespace Testing {
namespace {

using Bfd::OperState;
using testing::IsEmpty;

class Tunnels : public TwoSwitches {
protected:
  // Inside a tunnel whose outer packets go by eth1, listed under eth2 at both ends.
  Bfd::Peer requestBothWays(std::string const& leftInner, std::string const& rightInner) {
    right.requestTunnel(leftInner, rightInner, "10.0.0.1", "10.0.0.2", "vxlan", "eth2");
    return left.requestTunnel(rightInner, leftInner, "10.0.0.2", "10.0.0.1", "vxlan", "eth2");
  }

  // As a controller does that takes its tunnel back and leaves the request.
  void withdrawTunnelOnly(Bfd::Peer const& peer) {
    left.supervisor()
        .entity<Bfd::VxlanTunnelAppConfig>("bfd/config/vxlanTunnelApp/nsx")
        ->vxlanTunnelConfigDel(peer);
  }

  static std::size_t tunnelled(std::vector<Frame> const& frames) {
    return static_cast<std::size_t>(std::ranges::count_if(
        frames, [](Frame const& frame) { return frame.tunnelDst.has_value(); }));
  }

  Wire& eth2 = addLink("eth2", 2);
};

TEST_F(Tunnels, FollowNoAddressOfTheInterfaceTheyAreListedUnder) {
  requestBothWays("192.0.2.1", "192.0.2.2");
  requestBothWays("fd02::1", "fd02::2");
  left.addAddress("eth2", "fe80::1/64");
  bringUp();

  left.removeAddress("eth2", "10.0.2.1/24");
  left.removeAddress("eth2", "fd00:2::1/64");
  clock.advance(1s);
  left.addAddress("eth2", "fe80::9/64"); // still no address but a link-local one
  clock.advance(5s);
  EXPECT_TRUE(left.allUp());
  EXPECT_EQ(left.flaps() + right.flaps(), 0U);
}

TEST_F(Tunnels, HaveNoEchoEvenOnAnInterfaceWithEcho) {
  Bfd::Peer const peer = requestBothWays("192.0.2.1", "192.0.2.2");
  left.echoIs("eth2", true);
  bringUp();
  EXPECT_EQ(left.session(peer)->echoDisc(), 0U);
  EXPECT_FALSE(std::ranges::any_of(left.sent, &Frame::isEcho));
}

// Nothing may go through a tunnel that its controller has taken back, whatever the neighbour
// sends, until it publishes one again.
TEST_F(Tunnels, ThatAreWithdrawnCarryNothingMore) {
  for (bool const shutDown : {false, true}) {
    SCOPED_TRACE(shutDown ? "withdrawn while shut down" : "withdrawn while Up");
    Bfd::Peer const peer = left.config.tunnels.empty() ? requestBothWays("192.0.2.1", "192.0.2.2")
                                                       : left.config.tunnels.front().request.peer;
    bringUp();
    // Not by the configuration file, whose next reading would publish the tunnel again.
    auto const shutDownIs = [&](bool down) {
      left.supervisor().entity<Bfd::ConfigGlobal>("bfd/config/global")->bfdAdminDownIs(down);
    };
    if (shutDown) {
      shutDownIs(true);
      clock.advance(100ms);
    }
    withdrawTunnelOnly(peer);
    clock.advance(3s);
    left.sent.clear();
    if (shutDown) {
      shutDownIs(false);
    }
    clock.advance(10s);
    EXPECT_EQ(tunnelled(left.sent), 0U);
    EXPECT_THAT(left.session(peer), testing::Not(IsUp()));

    left.apply(); // publishes the tunnel again
    EXPECT_TRUE(runUntil([&] { return left.allUp() && right.allUp(); }));
  }
}

// The neighbour's AdminDown holds the session for a while too, but that hold is no reason to go on
// using a tunnel that is ours no more.
class TunnelsWithdrawnInTheNeighboursHold : public Tunnels,
                                            public testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(, TunnelsWithdrawnInTheNeighboursHold, testing::Bool(),
                         [](auto const& info) {
                           return info.param ? "AfterTheFarEnd" : "WhileTheFarEndIsShutDown";
                         });

TEST_P(TunnelsWithdrawnInTheNeighboursHold, CarryNothingMore) {
  bool const farEndFirst = GetParam();
  Bfd::Peer const peer = requestBothWays("192.0.2.1", "192.0.2.2");
  bringUp();
  if (farEndFirst) {
    right.withdraw(right.config.tunnels.front().request.peer);
  } else {
    right.adminDownIs(true);
  }
  ASSERT_TRUE(runUntil([&] { return left.session(peer)->peerState() == OperState::adminDown; }));
  withdrawTunnelOnly(peer);
  clock.advance(100ms);
  left.sent.clear();
  if (!farEndFirst) {
    right.adminDownIs(false);
  }
  clock.advance(40s);
  EXPECT_EQ(tunnelled(left.sent), 0U);
  EXPECT_THAT(left.session(peer), testing::Not(IsUp()));
  EXPECT_THAT(right.sessions(), testing::Each(testing::Not(IsUp())));
}

} // namespace
} // namespace Testing
