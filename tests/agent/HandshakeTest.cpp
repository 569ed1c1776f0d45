// The handshake as a neighbour sees it: what a session sends before it is Up, and how it gives up
// on a neighbour that stops answering.
#include "support/Rig.h"

namespace Testing {
namespace {

using Bfd::OperState;
using enum Bfd::BfdDiagnostics;

class Handshake : public TwoSwitches {
protected:
  // A packet of a neighbour that the test plays itself, in reply to the last that `to` sent.
  static Frame fromNeighbour(Switch const& to, OperState state, U32 myDisc, U32 yourDisc = 0) {
    Frame frame = to.sent.back();
    std::swap(frame.src, frame.dst);
    frame.dstMac = {};
    Bfd::BfdHeader header = frame.bfd.header();
    header.stateIs(state);
    header.pollIs(false);
    frame.bfd.headerIs(header);
    frame.bfd.myDiscIs(Bfd::Discriminator(myDisc));
    frame.bfd.yourDiscIs(Bfd::Discriminator(yourDisc));
    return frame;
  }

  // Answered by a neighbour whose discriminator is 77.
  void startInInit() {
    left.request("10.0.0.2");
    left.start();
    clock.settle();
    left.receive("eth1", fromNeighbour(left, OperState::down, 77));
    clock.settle();
  }

  static std::optional<Bfd::PeerSnapshot> lastSnapshot(Switch const& here) {
    auto const status = here.supervisor().statusPeer();
    auto const entry = status->peerHistory(static_cast<U16>((status->currentSeq() + 999) % 1000));
    return entry ? std::optional(entry->peerSnapshot()) : std::nullopt;
  }
};

TEST_F(Handshake, NeighbourThatFallsSilentInMidHandshakeTakesInitDown) {
  startInInit();
  ASSERT_THAT(left.session(), IsInit());
  EXPECT_EQ(left.session()->remoteDisc(), 77U);
  // Its packets said 1000 ms, as a neighbour that is not Up does, and a multiplier of 3.
  clock.advance(2999ms);
  EXPECT_THAT(left.session(), IsInit());

  clock.advance(1ms);
  EXPECT_THAT(left.session(), IsDown(controlDetectionTimeExpired));
  EXPECT_EQ(left.session()->remoteDisc(), 0U);
  EXPECT_EQ(left.sent.back().bfd.stateEnum(), OperState::down);
  EXPECT_EQ(left.sent.back().bfd.yourDiscU32(), 0U);
  auto const snapshot = lastSnapshot(left);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->event, Bfd::HistoryEvent::down);
  EXPECT_EQ(snapshot->status, OperState::down);
  EXPECT_THAT(log.lines("BFD_STATE_CHANGE"), testing::Contains(testing::HasSubstr("CtrlTimeout")));
}

TEST_F(Handshake, EveryPacketThatKeepsItInInitPutsTheTimeOffAgain) {
  left.request("10.0.0.2");
  left.start();
  clock.settle();
  for (int packet = 0; packet < 4; ++packet) {
    left.receive("eth1", fromNeighbour(left, OperState::down, 77));
    clock.advance(2s);
  }
  EXPECT_THAT(left.session(), IsInit());
  EXPECT_EQ(left.flaps(), 0U);
  clock.advance(1s);
  EXPECT_THAT(left.session(), IsDown(controlDetectionTimeExpired));
}

// The engine holds the neighbour's packets for an agent that does not read, and that agent must
// not take its own delay for the neighbour's silence.
TEST_F(Handshake, InitOutlastsAnAgentThatFallsBehindItsNeighboursPackets) {
  startInInit();
  left.engine().holdReports = true;
  for (int packet = 0; packet < 6; ++packet) {
    left.receive("eth1", fromNeighbour(left, OperState::down, 77));
    clock.advance(1s);
  }
  left.engine().holdReports = false;
  clock.advance(2s);
  EXPECT_THAT(left.session(), IsInit());
  EXPECT_THAT(left.supervisor().statusPeer()->peerHistory(), testing::IsEmpty());
}

// The counters asked for at the fall from Up are answered before those that the end of Init asks
// for, and say nothing of what the neighbour sent since.
TEST_F(Handshake, InitOutlastsAnOlderAnswerThatWasStillUnread) {
  startInInit();
  U32 const ours = left.session()->localDisc();
  left.receive("eth1", fromNeighbour(left, OperState::up, 77, ours));
  clock.advance(1s);
  ASSERT_THAT(left.session(), IsUp());

  // Down and then Down again, in one read: the second takes it to Init before the engine answers
  // the question of the first. The agent then falls behind.
  Zem::Listener const fallBehind(left.session(), Bfd::PeerStatus::statusAttr, [&] {
    left.engine().holdReports = left.session()->status() == OperState::init;
  });
  left.receive("eth1", fromNeighbour(left, OperState::down, 77, ours));
  left.receive("eth1", fromNeighbour(left, OperState::down, 77));
  clock.settle();
  ASSERT_THAT(left.session(), IsInit());
  ASSERT_TRUE(left.engine().holdReports);
  clock.advance(500ms);
  left.receive("eth1", fromNeighbour(left, OperState::up, 77, ours));
  clock.advance(4s);

  left.engine().holdReports = false;
  clock.settle();
  EXPECT_THAT(left.session(), IsUp());
  EXPECT_THAT(log.lines("BFD_STATE_CHANGE"),
              testing::Each(testing::Not(testing::HasSubstr("CtrlTimeout"))));
}

// A question that the engine never heard leaves the next one to end Init.
TEST_F(Handshake, InitTimesOutThoughItsFirstQuestionIsLost) {
  startInInit();
  ASSERT_THAT(left.session(), IsInit());
  left.engine().dropRequests = true;
  clock.advance(3s);
  left.engine().dropRequests = false;
  EXPECT_THAT(left.session(), IsInit());
  clock.advance(3s);
  EXPECT_THAT(left.session(), IsDown(controlDetectionTimeExpired));
}

// As after both ends were made anew while the old ends' packets were on their way: each answers a
// predecessor of the other, and drops what the other answers.
TEST_F(Handshake, SessionsThatAnswerEachOthersPredecessorsComeUp) {
  requestBothWays();
  wire.cut();
  start();
  left.receive("eth1", fromNeighbour(left, OperState::down, 77));
  right.receive("eth1", fromNeighbour(right, OperState::down, 88));
  clock.settle();
  ASSERT_THAT(left.session(), IsInit());
  ASSERT_THAT(right.session(), IsInit());

  wire.mend();
  EXPECT_TRUE(runUntil([&] { return left.allUp() && right.allUp(); }, 8s));
}

// The neighbour must not take a session that is shut down for one that is coming up.
TEST(ShutDown, ARequestSaysAdminDownFromItsFirstPacketAndAtTheSlowRate) {
  for (bool const running : {false, true}) {
    SCOPED_TRACE(running ? "requested while running" : "requested before the start");
    SwitchPair pair;
    pair.right.request("10.0.0.1");
    pair.left.adminDownIs(true);
    if (running) {
      pair.start();
    }
    pair.left.request("10.0.0.2");
    pair.start();
    pair.clock.advance(5s);

    auto const& sent = pair.left.sent;
    ASSERT_THAT(sent, testing::Not(testing::IsEmpty()));
    EXPECT_THAT(
        sent, testing::Each(testing::Field(&Frame::bfd, testing::Property(&Vigil::BfdPkt::stateEnum,
                                                                          OperState::adminDown))));
    // Over a hold of a second, since it knows no detection time.
    EXPECT_THAT(sent, testing::SizeIs(testing::Le(2)));
    for (std::size_t i = 1; i < sent.size(); ++i) {
      EXPECT_GE(sent[i].time - sent[i - 1].time, 750ms);
    }
    EXPECT_THAT(pair.right.session(), IsDown());
    EXPECT_THAT(
        pair.right.transitions,
        testing::Each(testing::Field(&Switch::Transition::to, Switch::State(OperState::down))));
  }
}

// Nothing was lost, and the session was never Up: there is no failure to record.
TEST_F(Handshake, LinkLocalAddressLearnedJustAfterTheStartLeavesNoHistory) {
  left.request("fe80::2");
  right.addAddress("eth1", "fe80::2/64");
  right.request("fe80::1");
  start();
  clock.advance(5ms);
  left.addAddress("eth1", "fe80::1/64");
  EXPECT_TRUE(runUntil([&] { return left.allUp() && right.allUp(); }));
  EXPECT_THAT(left.supervisor().statusPeer()->peerHistory(), testing::IsEmpty());
}

} // namespace
} // namespace Testing
