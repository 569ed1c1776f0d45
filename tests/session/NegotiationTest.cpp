#include "session/SessionRig.h"

namespace Testing {
namespace {

using enum OperState;
using Negotiation = SessionTest;

// Two sessions that hear each other's immediate packets, and a periodic one in every round.
class TwoSessions : public SessionTableTest {
protected:
  TwoSessions() { right.ip->activeAddrWithMaskIs({{10, 0, 0, 2}, 24}); }

  static void carry(SessionRig& from, SessionRig& to, size_t& heard) {
    auto packets = from.all("oobSet");
    packets.push_back(from.last("txSet"));
    for (size_t i = std::exchange(heard, packets.size() - 1); i < packets.size(); ++i) {
      to.deliver(receivedMessage(packets[i].pkt()), Vigil::BfdMsgType::rxPacketChangeMsg);
    }
  }

  void converse() {
    for (int round = 0; round < 4; ++round) {
      carry(left, right, heardFromLeft_);
      carry(right, left, heardFromRight_);
    }
  }

  // A Final counts only once the engine can have sent the left's Poll.
  void awaitCountingFinal() {
    manualClock.advance(std::chrono::milliseconds(2 * left.status->operTxInterval()));
    converse();
  }

  SessionRig left{manualClock};
  SessionRig right{manualClock, peerAt("10.0.0.1"), remoteDisc};

private:
  size_t heardFromLeft_ = 0;
  size_t heardFromRight_ = 0;
};

TEST_F(TwoSessions, ComeUpAndAgreeOnTheirIntervals) {
  left.status->intervalConfigIs({100, 200, 3});
  left.start();
  right.start();
  right.status->intervalConfigIs({150, 250, 5});
  converse();

  for (SessionRig const* side : {&left, &right}) {
    EXPECT_EQ(side->status->clientStatus(), (Bfd::ClientStatus{up, up}));
    EXPECT_FALSE(side->last("txSet").pkt().poll());
  }
  EXPECT_EQ(left.last("txSet").tx().period(), 250'000);
  EXPECT_EQ(left.status->operRxInterval(), 200);
  EXPECT_EQ(left.status->detectTime(), 1000);
  EXPECT_EQ(left.last("rxSet").body<Vigil::BfdMsgRxSetSession>().period(), 333'333);
  EXPECT_EQ(right.last("txSet").tx().period(), 200'000);
  EXPECT_EQ(right.status->detectTime(), 750);
  EXPECT_THAT(log.lines(), testing::Each(testing::EndsWith("to Up diag None")));
  EXPECT_THAT(log.lines(), SizeIs(2));
}

TEST_F(TwoSessions, ReachAnIntervalAboveTheSlowRate) {
  left.status->intervalConfigIs({2000, 300, 3});
  left.start();
  right.start();
  converse();
  awaitCountingFinal();
  EXPECT_EQ(left.last("txSet").tx().period(), 2'000'000);

  left.expireDetectionTimer();
  EXPECT_EQ(left.last("txSet").tx().period(), 1'000'000);
  converse();
  EXPECT_EQ(left.status->status(), up);
  awaitCountingFinal();
  EXPECT_EQ(left.last("txSet").tx().period(), 2'000'000);
}

using NegotiationTable = SessionTableTest;

TEST_F(NegotiationTable, AChangeThatCouldCauseATimeoutWaitsForTheFinal) {
  struct Row {
    char const* name;
    Bfd::BfdIntfConfig config;
    U32 txBefore, txAfter, detectBefore, detectAfter;
  };
  for (Row const& row : {Row{"minTx raised", {500, 300, 3}, 300, 500, 900, 900},
                         Row{"minTx lowered", {100, 300, 3}, 100, 100, 900, 900},
                         Row{"minRx raised", {300, 500, 3}, 300, 300, 1500, 1500},
                         Row{"minRx lowered", {300, 100, 3}, 300, 300, 900, 300}}) {
    SCOPED_TRACE(row.name);
    SessionRig rig(manualClock);
    auto const expectProgrammed = [&](bool poll, U32 tx, U32 detectTime) {
      EXPECT_EQ(rig.last("txSet").pkt().poll(), poll);
      EXPECT_EQ(rig.last("txSet").pkt().minTxIntvInMillisecond(), row.config.minTx);
      EXPECT_EQ(rig.last("txSet").pkt().minRxIntvInMillisecond(), row.config.minRx);
      EXPECT_EQ(rig.last("txSet").tx().period(), tx * 1000);
      EXPECT_EQ(rig.last("rxSet").body<Vigil::BfdMsgRxSetSession>().period() * 3,
                detectTime * 1000);
    };
    rig.startIn(up);
    rig.receive({.minTx = 50'000, .minRx = 50'000});
    rig.status->intervalConfigIs(row.config);
    rig.receive({.minTx = 50'000, .minRx = 50'000});
    expectProgrammed(true, row.txBefore, row.detectBefore);
    manualClock.advance(1s);
    rig.receive({.final = true, .minTx = 50'000, .minRx = 50'000});
    expectProgrammed(false, row.txAfter, row.detectAfter);
  }
}

// A session made during a sync frames nothing before it ends. What it was configured with until
// then no neighbour can have heard, and holds its detection time to nothing once it is Up.
TEST_F(Negotiation, ARequiredIntervalThatNoFrameCarriedHoldsNoDetectionTime) {
  status->intervalConfigIs({300, 300, 3});
  start(true);
  status->intervalConfigIs({300, 50, 3});
  session().syncingIs(false);
  sent();
  EXPECT_EQ(last("txSet").pkt().minRxIntvU32(), 50'000);
  receive({.state = down, .minTx = 50'000});
  receive({.state = up, .minTx = 50'000});
  ASSERT_EQ(status->status(), up);
  EXPECT_EQ(status->detectTime(), 150);
}

// A session that lowers what it requires while Down is heard at the new interval as the neighbour
// comes Up with it, and must not time that neighbour out by the longer one of before.
TEST_F(Negotiation, ARequiredIntervalLoweredWhileDownHoldsNoDetectionTime) {
  status->intervalConfigIs({300, 1000, 3});
  start();
  status->intervalConfigIs({300, 50, 3});
  manualClock.advance(1s);
  receive({.state = down, .minTx = 1'000'000});
  receive({.state = up, .minTx = 50'000});
  ASSERT_EQ(status->status(), up);
  EXPECT_EQ(status->detectTime(), 150);
}

TEST_F(Negotiation, PollsFromBirthAtTheSlowRate) {
  start();
  EXPECT_TRUE(last("txSet").pkt().poll());
  EXPECT_EQ(last("txSet").pkt().minTxIntvU32(), 1'000'000);
  EXPECT_EQ(last("txSet").tx().period(), 1'000'000);

  receive({.state = down, .final = true});
  receive({.state = up});
  EXPECT_FALSE(last("txSet").pkt().poll());
  EXPECT_EQ(last("txSet").tx().period(), 300'000);
}

TEST_F(Negotiation, AnswersEveryPollWhileItsOwnGoesOn) {
  startIn(up);
  status->intervalConfigIs({500, 300, 3});
  sent();
  for (int i = 0; i < 2; ++i) {
    receive({.poll = true});
    EXPECT_EQ(sent(), "txSet oobSet oobDelete txSet");
    EXPECT_TRUE(last("oobSet").pkt().final());
    EXPECT_FALSE(last("oobSet").pkt().poll());
    EXPECT_EQ(last("oobSet").tx().period(), 0);
    EXPECT_TRUE(last("txSet").pkt().poll());
    EXPECT_FALSE(last("txSet").pkt().final());
    EXPECT_EQ(demux.mirror->tx(disc).bfdHeader, last("txSet").pkt().header().value());
  }
}

TEST_F(Negotiation, ANewMultiplierIsAnnouncedAtOnceWithoutAPoll) {
  status->intervalConfigIs({300, 300, 5});
  startIn(up);
  status->intervalConfigIs({300, 300, 3});
  EXPECT_EQ(sent(), "txSet oobSet oobDelete rxSet");
  EXPECT_EQ(last("oobSet").pkt().detectMult(), 3);
  EXPECT_FALSE(status->polling());
}

TEST_F(Negotiation, ActiveEchoAdvertisesTheSlowTimer) {
  startIn(up);
  status->echoActiveIs(true);
  EXPECT_EQ(sent(), "rxSet txSet");
  EXPECT_EQ(last("txSet").pkt().minRxIntvU32(), 2'000'000);
  status->slowTimerConfigIs(65000);
  EXPECT_EQ(status->requiredMinRxInterval(), 60000);
  status->echoActiveIs(false);
  EXPECT_EQ(status->requiredMinRxInterval(), 300);
}

// At once, that is, when the engine has had a period to send it; before, only its frame is put
// right.
TEST_F(Negotiation, AProposalThatIsTakenBackIsCorrectedAtOnce) {
  startIn(up);
  status->echoActiveIs(true);
  sent();
  status->echoActiveIs(false);
  EXPECT_EQ(sent(), "txSet");
  EXPECT_EQ(last("txSet").pkt().minRxIntvU32(), 300'000);

  status->echoActiveIs(true);
  sent();
  manualClock.advance(std::chrono::milliseconds(status->operTxInterval()));
  status->echoActiveIs(false);
  EXPECT_EQ(sent(), "txSet oobSet oobDelete");
  EXPECT_EQ(last("txSet").pkt().minRxIntvU32(), 300'000);
  EXPECT_EQ(last("oobSet").pkt().minRxIntvU32(), 300'000);
}

TEST_F(Negotiation, ASessionFoundUpKeepsItsPaceUntilANewOneIsAgreed) {
  startIn(up);
  demux.remove(disc);
  status->intervalConfigIs({2000, 300, 3});
  start();
  EXPECT_EQ(last("txSet").pkt().minTxIntvU32(), 2'000'000);
  EXPECT_EQ(last("txSet").tx().period(), 300'000);
  manualClock.advance(std::chrono::milliseconds(600));
  receive({.final = true});
  EXPECT_EQ(last("txSet").tx().period(), 2'000'000);
}

// A change during a Poll lets no Final count until two packets have carried it. A shorter interval
// of ours is in force at once, so those two leave at its pace, and the neighbour's next Final ends
// the Poll: the longer interval that it holds must not stay in force for two of the old periods.
TEST_F(Negotiation, AFinalCountsTwoPacketsAfterAChangeAtThePaceThatTheyLeaveAt) {
  startIn(up);
  receive({.minTx = 50'000, .minRx = 50'000});
  status->intervalConfigIs({1000, 1000, 3});
  sent();
  ASSERT_TRUE(last("txSet").pkt().poll());
  status->intervalConfigIs({50, 300, 3});
  sent();
  ASSERT_EQ(status->operTxInterval(), 50);
  manualClock.advance(std::chrono::milliseconds(150));
  receive({.final = true, .minTx = 50'000, .minRx = 50'000});
  EXPECT_FALSE(last("txSet").pkt().poll());
  EXPECT_EQ(status->detectTime(), 900);
}

TEST_F(NegotiationTable, StaysQuietForANeighbourThatAsksExceptToPollAndAnswer) {
  for (Control const quiet : {Control{.minRx = 0}, Control{.demand = true}}) {
    SCOPED_TRACE(quiet.demand ? "demand mode" : "Required Min RX 0");
    Control poll = quiet;
    Control final = quiet;
    poll.poll = final.final = true;
    SessionRig rig(manualClock);
    rig.startIn(up);

    rig.receive(quiet);
    EXPECT_EQ(rig.sent(), "txDelete");
    rig.receive(poll);
    EXPECT_EQ(rig.sent(), "oobSet oobDelete");

    rig.status->intervalConfigIs({500, 300, 3});
    EXPECT_EQ(rig.sent(), "txSet");
    manualClock.advance(std::chrono::milliseconds(2 * rig.status->operTxInterval()));
    rig.receive(final);
    EXPECT_EQ(rig.sent(), "txDelete rxSet");

    rig.receive({.minRx = 999});
    EXPECT_EQ(rig.sent(), "txSet");
  }
}

TEST_F(Negotiation, APassiveSessionWaitsToBeAddressed) {
  status->roleIs(Bfd::Role::passive);
  start();
  EXPECT_THAT(all("txSet"), IsEmpty());
  receive({.state = down, .yourDisc = 0});
  EXPECT_EQ(last("txSet").pkt().yourDiscU32(), remoteDisc);
}

// Not even the packets that a change sends at once, as long as it has no discriminator to answer.
TEST_F(NegotiationTable, APassiveSessionWithoutADiscriminatorSendsNothingWhateverHappens) {
  struct Case {
    std::string_view what;
    OperState from;
    std::function<void(SessionRig&)> event;
  };
  std::vector<Case> const cases{
      {"a detection time runs out", up, [](SessionRig& rig) { rig.expireDetectionTimer(); }},
      {"the multiplier changes", down,
       [](SessionRig& rig) {
         rig.status->intervalConfigIs({300, 300, 5});
       }},
      {"it is shut down", down, [](SessionRig& rig) { rig.status->adminDownSendingIs(true); }},
      {"the neighbour sends Up to a session that is Down", down,
       [](SessionRig& rig) { rig.receive({.state = up, .poll = true}); }},
  };
  for (Case const& each : cases) {
    SCOPED_TRACE(each.what);
    SessionRig rig(manualClock);
    rig.status->roleIs(Bfd::Role::passive);
    rig.startIn(each.from);
    rig.sent();
    each.event(rig);
    EXPECT_EQ(rig.status->remoteDisc(), 0U);
    EXPECT_THAT(rig.sent(), testing::Not(testing::HasSubstr("Set")));
    manualClock.advance(10s);
    EXPECT_THAT(rig.sent(), testing::Not(testing::HasSubstr("Set")));
  }
}

} // namespace
} // namespace Testing
