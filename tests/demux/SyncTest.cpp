// Start-up: how the agent takes stock of an engine that may be in the middle of its work.
#include "state/Ip.h"
#include "support/Rig.h"

namespace Testing {
namespace {

using namespace Vigil;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;

class Sync : public TwoSwitches {
protected:
  Sync() { addLink("eth2", 2, "red"); }

  // What the left agent has asked of its engine in its own name.
  std::vector<std::string> steps() const {
    std::vector<std::string> steps;
    for (EngineMessage const& request : left.engine().requests) {
      if (auto const* const sync = request.as<BfdMsgChannelSync>()) {
        steps.push_back(std::array{"sync ", "mark ", "sweep "}.at(sync->flags()) + request.netns);
      } else if (auto const* const debug = request.as<BfdMsgSetDebugLevel>()) {
        steps.push_back(fmt::format("debug level {}", debug->debugLevel()));
      } else if (request.as<BfdMsgTxPathReady>()) {
        steps.emplace_back("tx path ready");
      }
    }
    return steps;
  }

  void startWithRedPending() {
    left.engine().heldNamespace = "red";
    start();
  }

  void letRedAnswer() {
    left.engine().heldNamespace.clear();
    clock.settle();
  }
};

TEST_F(Sync, SweepWaitsForTheLastVrf) {
  startWithRedPending();
  EXPECT_THAT(steps(), ElementsAre("mark default", "debug level 0", "sync default", "sync red"));

  left.engine().requests.clear();
  letRedAnswer();
  left.supervisor().entity<Bfd::ConfigGlobal>("bfd/config/global")->debugLevelIs(3);
  EXPECT_THAT(steps(), ElementsAre("sweep default", "tx path ready", "debug level 3"));
}

TEST_F(Sync, OrphansLeaveTheEngineAndTheMirrorWhileTheOthersRunOn) {
  requestBothWays("eth1");
  requestBothWays("eth2");
  bringUp();
  Bfd::Peer const orphan = left.peer("10.0.2.2", "eth2");
  U32 const disc = left.session(orphan)->localDisc();
  left.kill();
  left.withdraw(orphan);
  left.engine().requests.clear();

  left.supervisor().start([&] { left.supervisor().statusPeer()->peerStatusDel(orphan); });
  clock.advance(3s);

  auto const isTheOrphan = [&](auto const& body) { return body.discriminator() == disc; };
  auto const& requests = left.engine().requests;
  EXPECT_EQ(std::ranges::count_if(bodies<BfdMsgTxDeletePacket>(requests), isTheOrphan), 1);
  EXPECT_EQ(std::ranges::count_if(bodies<BfdMsgRxDeleteSession>(requests), isTheOrphan), 1);
  EXPECT_EQ(left.engine().counters().txPackets, 1U);
  EXPECT_EQ(left.supervisor().mirror()->tx().size(), 1U);
  EXPECT_EQ(left.supervisor().mirror()->rx().size(), 1U);
  EXPECT_THAT(right.sessions(), ElementsAre(IsUp(), IsDown()));
  EXPECT_EQ(right.flaps(), 1U);
}

TEST_F(Sync, SessionsMadeMeanwhileAreReleasedAtItsEnd) {
  startWithRedPending();
  requestBothWays("eth1");
  addLink("eth3", 3, "blue");
  requestBothWays("eth3");
  clock.advance(1s);
  EXPECT_THAT(bodies<BfdMsgTxSetPacket>(left.engine().requests), IsEmpty());

  letRedAnswer();
  // Left has to speak first: an answer to a packet would go out in any case.
  EXPECT_EQ(left.engine().counters().txPackets, 2U);
  bringUp();
}

TEST_F(Sync, EndsWhenTheLastPendingVrfIsRemoved) {
  startWithRedPending();
  left.removeVrf("red");
  EXPECT_THAT(steps(), Contains("sweep default"));
  bringUp();
}

TEST_F(Sync, EndsWithoutASweepWhenTheDefaultVrfHasGone) {
  requestBothWays("eth2");
  startWithRedPending();
  Supervisor& supervisor = left.supervisor();
  supervisor.entity<Ip::AllVrfStatusLocal>(supervisor.cellPath("ip/vrf/status/local"))
      ->vrfDel(L3::VrfName::defaultVrf());
  letRedAnswer();
  EXPECT_THAT(steps(), Not(Contains("sweep default")));
  EXPECT_EQ(left.engine().counters().txPackets, 1U);
}

TEST_F(Sync, AnAgentThatEndsHalfWaySweepsNothing) {
  requestBothWays("eth2");
  bringUp();
  left.kill();
  startWithRedPending();
  // Set up anew, the default VRF is torn down last, and could still carry a sweep.
  Supervisor& supervisor = left.supervisor();
  auto const vrfs =
      supervisor.entity<Ip::AllVrfStatusLocal>(supervisor.cellPath("ip/vrf/status/local"));
  vrfs->vrfDel(L3::VrfName::defaultVrf());
  vrfs->vrfIs(L3::VrfName::defaultVrf())->stateIs(Ip::VrfState::active);
  left.engine().requests.clear();

  supervisor.destroyAgent();
  clock.advance(3s);
  EXPECT_THAT(left.engine().requests, IsEmpty());
  EXPECT_EQ(right.flaps(), 0U);
}

TEST_F(Sync, SurvivesAnOverflowThatLosesTheAnswer) {
  startWithRedPending();
  left.engine().requests.clear();
  left.engine().overflow("red");
  letRedAnswer();
  EXPECT_THAT(steps(), ElementsAre("sync red", "sweep default", "tx path ready"));
}

TEST_F(Sync, AFailureThatWasLostInAnOverflowIsFoundByAReplay) {
  bringUp();
  left.engine().holdReports = true;
  wire.cut();
  clock.advance(2s);
  left.engine().overflow("default");
  left.engine().holdReports = false;
  clock.settle();
  EXPECT_THAT(left.session(), IsDown(Bfd::BfdDiagnostics::controlDetectionTimeExpired));
}

// The neighbour repeats its AdminDown, and the repeat goes up, even before the engine would give up
// waiting for the agent to answer the one that was lost.
TEST_F(Sync, AnAdminDownThatWasLostInAnOverflowIsHeardFromItsRepeat) {
  bringUp();
  left.engine().holdReports = true;
  right.withdraw(right.session()->peer());
  clock.advance(10ms);
  left.engine().overflow("default");
  left.engine().holdReports = false;
  clock.advance(1500ms);
  EXPECT_THAT(left.session(), IsDown(Bfd::BfdDiagnostics::neighborSignaledSessionDown));
}

// The neighbour is Down and does not hear us: we stay in Init on its packets, once a second, which
// no replay brings back when they are lost. One more is lost on the wire, and the one after it
// comes within the detection time that starts at the overflow.
TEST_F(Sync, AnInitThatLostTheNeighboursPacketsInAnOverflowWaitsForTheNext) {
  wire.toRight.cut = true;
  requestBothWays();
  start();
  ASSERT_TRUE(runUntil([&] { return left.session()->status() == Bfd::OperState::init; }));
  left.transitions.clear();
  left.engine().holdReports = true;
  clock.advance(2900ms);
  left.engine().overflow("default");
  left.engine().holdReports = false;
  wire.toLeft.drops = [arrived = 0](Frame const&) mutable { return ++arrived == 1; };
  clock.advance(5s);
  EXPECT_THAT(left.transitions, IsEmpty());
  EXPECT_THAT(left.session(), IsInit());
}

TEST_F(Sync, SessionsThatWereStoredWithOneDiscriminatorGetOneEach) {
  requestBothWays("eth1");
  requestBothWays("eth2");
  bringUp();
  left.kill();
  left.supervisor().start([&] {
    auto const statusPeer = left.supervisor().statusPeer();
    statusPeer->peerStatus(left.config.requests.back().peer)
        ->localDiscIs(left.session()->localDisc());
  });
  clock.advance(10s);
  EXPECT_NE(left.sessions().front()->localDisc(), left.sessions().back()->localDisc());
  EXPECT_TRUE(left.allUp() && right.allUp());
}

} // namespace
} // namespace Testing
