// Changes that overlap a Poll sequence, a restart or a switchover. None may cost a live session.
#include "support/Rig.h"

namespace Testing {
namespace {

using testing::Contains;
using testing::Each;
using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;

class Races : public TwoSwitches {
protected:
  void bringUpWith(Bfd::BfdIntfConfig const& ours, Bfd::BfdIntfConfig const& theirs) {
    left.intervalsAre(ours);
    right.intervalsAre(theirs);
    bringUp();
  }

  static bool isFinal(Frame const& frame) { return frame.bfd.final(); }

  // Each side requests the other on an aggregate of the ports `<name>a` and `<name>b`, in subnet
  // `subnet`, with those intervals. Returns our request.
  Bfd::Peer requestAggregate(std::string const& name, int subnet, Bfd::PerlinkMode mode,
                             Bfd::BfdIntfConfig const& ours, Bfd::BfdIntfConfig const& theirs) {
    addAggregate(name, subnet, mode, {name + "a", name + "b"});
    left.intervalsAre(ours);
    right.intervalsAre(theirs);
    std::string const prefix = "10.0." + std::to_string(subnet) + ".";
    Bfd::Peer const lag = left.request(prefix + "2", name);
    right.request(prefix + "1", name);
    return lag;
  }

  // Its agent is killed as it comes Up, before that is stored, and the engine goes on sending Up.
  // With `heardSince` false, nothing more of the neighbour reaches it once it is Up, so that the
  // next process knows of the neighbour only what the engine's timer and pace say.
  void rightComesUpTooLateToBeStored(Bfd::BfdIntfConfig const& ours,
                                     Bfd::BfdIntfConfig const& theirs, bool heardSince = true) {
    left.intervalsAre(ours);
    right.intervalsAre(theirs);
    left.request("10.0.0.2");
    start();
    clock.advance(2s);
    if (!heardSince) {
      wire.toRight.drops = [this, up = false](Frame const&) mutable {
        return up = up || right.allUp();
      };
    }
    right.request("10.0.0.1");
    ASSERT_TRUE(runUntil([&] { return right.allUp(); }, 5ms));
    right.supervisor().kill(Supervisor::Unsaved::lost);
    ASSERT_TRUE(runUntil([&] { return left.allUp(); }));
  }

  // Our Poll for `proposal` is under way when the agent is killed, and the neighbour changes to
  // `theirsMeanwhile` before the next process starts.
  void restartDuringOurPoll(Bfd::BfdIntfConfig const& proposal,
                            Bfd::BfdIntfConfig const& theirsMeanwhile) {
    left.intervalsAre(proposal);
    ASSERT_TRUE(runUntil([&] { return left.sent.back().bfd.poll(); }));
    clock.advance(100ms);
    left.kill();
    right.intervalsAre(theirsMeanwhile);
    clock.advance(1s);
    left.start();
  }

  // Both sides Up with `intervals`, then our shutdown, held for a while and lifted again: both are
  // Up once more, and nothing of the lift is stored yet.
  void liftShutdown(Bfd::BfdIntfConfig const& intervals) {
    bringUpWith(intervals, intervals);
    left.adminDownIs(true);
    ASSERT_TRUE(runUntil([&] { return right.session()->status() == Bfd::OperState::down; }));
    clock.advance(3s);
    left.adminDownIs(false);
    ASSERT_TRUE(runUntil([&] { return left.allUp() && right.allUp(); }, 2s));
  }

  // Both agents stall, the neighbour's just after it answered our Poll for `proposal`, so that our
  // engine goes on polling until our agent reads that Final, which it then does. The neighbour's
  // agent has yet to read the Polls that followed.
  void neighbourStallsAfterItsFinal(Bfd::BfdIntfConfig const& proposal) {
    left.engine().holdReports = true;
    left.intervalsAre(proposal);
    ASSERT_TRUE(runUntil([&] { return right.sent.back().bfd.final(); }));
    right.engine().holdReports = true;
    clock.advance(500ms);
    left.engine().holdReports = false;
    clock.advance(1ms);
    ASSERT_FALSE(left.session()->polling());
  }

  void expectUndisturbedWithDetectTime(U32 milliseconds) {
    clock.advance(5s);
    EXPECT_EQ(left.flaps() + right.flaps(), 0U);
    EXPECT_EQ(left.session()->detectTime(), milliseconds);
  }
};

TEST_F(Races, IntervalIsTakenBackBeforeItsFinal) {
  bringUpWith({50, 50, 3}, {50, 50, 3});
  wire.toLeft.drops = isFinal;
  left.intervalsAre({50, 1000, 3});
  clock.advance(200ms);
  left.intervalsAre({50, 50, 3});
  wire.mend();
  expectUndisturbedWithDetectTime(150);
}

// The neighbour asks for a slow pace, and we take a proposal back before the engine has sent it:
// nothing new has been said, and nothing may go out before its time.
TEST_F(Races, IntervalTakenBackBeforeItIsSentAddsNoPacket) {
  bringUpWith({50, 50, 3}, {50, 1000, 3});
  clock.advance(3s);
  left.sent.clear();
  ASSERT_TRUE(runUntil([&] { return !left.sent.empty(); }));
  left.intervalsAre({50, 300, 3});
  clock.advance(10ms);
  left.intervalsAre({50, 50, 3});
  clock.advance(3s);
  ASSERT_GE(left.sent.size(), 3U);
  for (std::size_t i = 1; i < left.sent.size(); ++i) {
    EXPECT_GE(left.sent[i].time - left.sent[i - 1].time, 750ms) << "packet " << i;
  }
  expectUndisturbedWithDetectTime(150);
}

TEST_F(Races, NeighbourSpeedsUpForUsWhileItsOwnPollIsUnanswered) {
  bringUpWith({50, 1000, 3}, {50, 50, 3});
  wire.toRight.drops = isFinal;
  right.intervalsAre({100, 50, 3});
  left.intervalsAre({50, 50, 3});
  expectUndisturbedWithDetectTime(300);
}

TEST_F(Races, FinalOfAnEarlierPollDoesNotShortenTheDetectionTime) {
  bringUpWith({500, 1000, 3}, {50, 1000, 3});
  right.engine().holdReports = true;
  left.intervalsAre({600, 1000, 3});
  ASSERT_TRUE(runUntil([&] { return left.sent.back().bfd.poll(); }));
  left.intervalsAre({600, 50, 3});
  right.engine().holdReports = false;
  expectUndisturbedWithDetectTime(150);
}

// We lower our receive interval, and no Final reaches us, so the longer one holds. The neighbour
// then goes down and comes Up with us again: it has heard the shorter one in the handshake, and the
// Poll that never ended no longer lengthens the detection time.
TEST_F(Races, PollThatNeverEndedHoldsNoIntervalOnceTheSessionIsDown) {
  bringUpWith({50, 1000, 3}, {50, 50, 3});
  wire.toLeft.drops = isFinal;
  left.intervalsAre({50, 50, 3});
  clock.advance(2s);
  ASSERT_EQ(left.session()->detectTime(), 3000U);
  right.adminDownIs(true);
  ASSERT_TRUE(runUntil([&] { return left.session()->status() == Bfd::OperState::down; }));
  right.adminDownIs(false);
  ASSERT_TRUE(runUntil([&] { return left.allUp() && right.allUp(); }, 5s));
  clock.advance(1s);
  EXPECT_EQ(left.session()->detectTime(), 150U);
}

// We lower our receive interval while the session is Down for want of a source address, so no
// frame can tell the neighbour. Its agent dies, its engine times us out, and its standby takes over
// Up from what was stored: we come Up on that Up without a handshake that it could hear, and it
// still sends at the longer interval that we last asked for, which must hold until a Poll ends.
TEST_F(Races, IntervalLoweredWhileNoFrameCouldCarryItHoldsIntoUp) {
  Bfd::Peer const lag =
      requestAggregate("po2", 5, Bfd::PerlinkMode::rfc7130, {1000, 1000, 3}, {50, 50, 3});
  bringUp();
  right.addStandby();
  clock.advance(100ms);
  Bfd::Peer const member = left.member(lag, "po2a");
  left.removeAddress("po2", "10.0.5.1/24");
  ASSERT_TRUE(runUntil([&] { return left.session(member)->status() == Bfd::OperState::down; }));
  left.intervalsAre({1000, 50, 3});
  right.kill();
  ASSERT_TRUE(runUntil([&] { return left.session(member)->status() == Bfd::OperState::init; }, 5s));
  right.switchOver();
  ASSERT_TRUE(runUntil([&] { return left.session(member)->status() == Bfd::OperState::up; }));
  clock.advance(1s);
  EXPECT_EQ(left.session(member)->detectTime(), 3000U);
  EXPECT_THAT(left.session(member), IsUp());
  // Once a frame can carry it, a Poll puts the shorter interval in force.
  left.addAddress("po2", "10.0.5.1/24");
  EXPECT_TRUE(runUntil([&] { return left.session(member)->detectTime() == 150; }, 3s));
  EXPECT_THAT(left.session(member), IsUp());
}

// Both agents stall. The Finals that the neighbour gave our first Poll are read only after we have
// taken its interval back, more than two intervals later, while the neighbour still sends slowly.
TEST_F(Races, FinalsReadLateDoNotEndTheNewerPoll) {
  bringUpWith({50, 50, 3}, {50, 50, 3});
  left.engine().holdReports = true;
  left.intervalsAre({50, 1000, 3});
  clock.advance(200ms);
  ASSERT_EQ(right.session()->operTxInterval(), 1000);
  right.engine().holdReports = true;
  left.intervalsAre({50, 50, 3});
  clock.advance(300ms);
  left.engine().holdReports = false;
  clock.advance(3s);
  EXPECT_EQ(left.flaps(), 0U);
  right.engine().holdReports = false;
  expectUndisturbedWithDetectTime(150);
}

// Both agents stall, the neighbour's just after it answered our Poll. We then propose a slower
// pace, and the neighbour's agent, as it catches up, answers the Polls that it missed: those
// Finals, heard before our new Poll has left, must not slow us down while the neighbour still
// times us out by the fast pace.
TEST_F(Races, FinalsOfAnEndedPollDoNotEndTheNextOne) {
  bringUpWith({50, 50, 3}, {50, 50, 3});
  ASSERT_NO_FATAL_FAILURE(neighbourStallsAfterItsFinal({50, 100, 3}));
  left.intervalsAre({1000, 100, 3});
  right.engine().holdReports = false;
  clock.advance(5s);
  EXPECT_EQ(left.flaps() + right.flaps(), 0U);
}

// As before, but the new proposal asks for a faster pace and a shorter receive interval at once,
// so that its first change, the pace, begins the Poll. The first of its Polls is lost, and the
// neighbour's agent answers only the Polls that it missed before it stalls again: it still sends
// at the old interval, which must hold.
TEST_F(Races, FinalsOfAnEndedPollDoNotEndTheNextOneThatShortensTheInterval) {
  bringUpWith({100, 1000, 3}, {50, 50, 3});
  ASSERT_NO_FATAL_FAILURE(neighbourStallsAfterItsFinal({100, 900, 3}));
  wire.toRight.drops = [](Frame const& frame) { return frame.bfd.poll(); };
  left.intervalsAre({50, 50, 3});
  right.engine().holdReports = false;
  clock.advance(1ms);
  right.engine().holdReports = true;
  wire.mend();
  clock.advance(3s);
  EXPECT_EQ(left.flaps(), 0U);
  right.engine().holdReports = false;
  expectUndisturbedWithDetectTime(150);
}

// A member loses its neighbour's MAC address during our Poll for a longer receive interval, and its
// engine goes on with that frame, which the neighbour answers and keeps to. We lower the interval
// meanwhile: no packet can carry that, and the Finals to the Poll before must not put it in force,
// or we time out a neighbour that sends at the pace that it still hears us ask for. The session on
// eth1 has the engine answer requests of the VRF meanwhile, as any other would.
TEST_F(Races, FinalsToAPollThatAMemberCouldNotReplaceDoNotEndTheNewOne) {
  Bfd::Peer const lag =
      requestAggregate("po1", 4, Bfd::PerlinkMode::perLink, {1000, 50, 3}, {50, 50, 3});
  requestBothWays();
  bringUp();
  left.intervalsAre({1000, 2000, 3});
  left.removeNeighbour("po1", "10.0.4.2");
  left.intervalsAre({1000, 100, 3});
  clock.advance(5s);
  EXPECT_EQ(left.flaps() + right.flaps(), 0U);
  EXPECT_EQ(left.session(left.member(lag, "po1a"))->detectTime(), 6000U);
}

// A session starts with the default intervals in force and proposes its own in its first Poll. The
// neighbour asks for a slow pace, so that Poll reaches it only after the session has come Up. The
// operator then asks for the default receive interval, 300 ms, and the neighbour slows at once.
TEST_F(Races, IntervalRaisedBeforeTheFirstFinalLengthensTheDetectionTime) {
  left.intervalsAre({50, 50, 3});
  right.intervalsAre({50, 1000, 3});
  requestBothWays();
  left.start();
  clock.advance(500ms);
  right.start();
  ASSERT_TRUE(runUntil([&] { return left.session()->status() == Bfd::OperState::up; }));
  ASSERT_TRUE(left.session()->polling());
  left.intervalsAre({50, 300, 3});
  expectUndisturbedWithDetectTime(900);
}

// We ask for a faster pace while in Init, and the neighbour, whose agent does not read, goes on at
// the slower one that it knows. Its next packet brings us Up, and the faster pace is not in force
// until it answers our Poll.
TEST_F(Races, FasterPaceIsAskedForInInit) {
  left.intervalsAre({50, 1000, 3});
  right.intervalsAre({50, 50, 3});
  wire.toLeft.drops = [](Frame const& frame) {
    return frame.bfd.stateEnum() != Bfd::OperState::down;
  };
  requestBothWays();
  start();
  ASSERT_TRUE(runUntil([&] { return left.session()->status() == Bfd::OperState::init; }));
  ASSERT_THAT(right.session(), IsUp());
  right.engine().holdReports = true;
  left.intervalsAre({50, 50, 3});
  wire.mend();
  ASSERT_TRUE(runUntil([&] { return left.allUp(); }, 2s));
  clock.advance(3s);
  EXPECT_EQ(left.flaps(), 0U);
  right.engine().holdReports = false;
  expectUndisturbedWithDetectTime(150);
}

// In Init the detection time goes by the receive interval that we advertise. The neighbour no
// longer hears us, and goes on at the slow pace that we asked of it. We ask for a fast one and take
// it back at once. Its next packet starts the wait for the one after, which is lost.
TEST_F(Races, SlowIntervalTakenBackInInitKeepsTheLongDetectionTime) {
  bringUpWith({50, 2000, 3}, {50, 50, 3});
  wire.toRight.cut = true;
  ASSERT_TRUE(runUntil([&] { return left.session()->status() == Bfd::OperState::init; }));
  ASSERT_EQ(right.session()->operTxInterval(), 2000);
  left.transitions.clear();
  left.intervalsAre({50, 50, 3});
  left.intervalsAre({50, 2000, 3});
  wire.toLeft.drops = [arrived = 0](Frame const&) mutable { return ++arrived == 2; };
  clock.advance(5s);
  EXPECT_THAT(left.transitions, IsEmpty());
}

TEST_F(Races, AgentIsKilledBeforeTheNeighboursSlowerPaceIsStored) {
  bringUpWith({50, 50, 3}, {50, 50, 3});
  right.intervalsAre({1000, 50, 3});
  ASSERT_TRUE(runUntil([&] { return right.session()->operTxInterval() == 1000; }));
  clock.advance(1ms);
  right.sent.clear();
  left.supervisor().kill(Supervisor::Unsaved::lost);
  ASSERT_TRUE(runUntil([&] { return !right.sent.empty(); }));
  left.start();
  expectUndisturbedWithDetectTime(3000);
}

TEST_F(Races, AgentIsKilledBeforeItsOwnFasterPaceIsStored) {
  bringUpWith({50, 1000, 3}, {50, 1000, 3});
  right.intervalsAre({50, 50, 3});
  ASSERT_TRUE(runUntil([&] { return right.session()->detectTime() == 150; }));
  left.supervisor().kill(Supervisor::Unsaved::lost);
  left.start();
  expectUndisturbedWithDetectTime(3000);
}

// Returning echoes let the neighbour slow down at once, as our Poll, long sent, is still under
// way. The next process does not know that they did, so it must time the neighbour out by the
// slower pace until the Final of its own Poll, which the neighbour does not hear for a while.
TEST_F(Races, AgentIsKilledBeforeItsOwnSlowerRequiredPaceIsStored) {
  bringUpWith({1000, 50, 3}, {50, 100, 3});
  wire.toLeft.drops = isFinal;
  left.intervalsAre({1000, 60, 3});
  clock.advance(1s);
  left.echoIs("eth1", true);
  ASSERT_TRUE(runUntil([&] { return right.session()->operTxInterval() == Bfd::defaultSlowTimer; }));
  left.supervisor().kill(Supervisor::Unsaved::lost);
  wire.toRight.drops = [](Frame const&) { return true; };
  left.start();
  clock.advance(500ms);
  wire.toRight.drops = {};
  clock.advance(3s);
  EXPECT_EQ(left.flaps() + right.flaps(), 0U);
}

// During a Poll of ours, the neighbour has slowed down at once to a longer receive interval that
// we asked for, and we take it back. The agent is killed before it has stored either, and the
// neighbour, whose agent stalls, answers no Poll. Until it does, it goes on at the slower pace, and
// the next process must time it out by that, not by the shorter interval that was stored and that
// the engine now asks for.
TEST_F(Races, ShorterIntervalThatWasNotStoredWaitsForTheFinal) {
  bringUpWith({1000, 100, 3}, {100, 100, 3});
  wire.toLeft.drops = isFinal;
  left.intervalsAre({1000, 300, 3});
  clock.advance(2s);
  left.intervalsAre({1000, 1000, 3});
  ASSERT_TRUE(runUntil([&] { return right.session()->operTxInterval() == 1000; }, 5ms));
  right.engine().holdReports = true;
  left.intervalsAre({1000, 100, 3});
  clock.advance(10ms);
  ASSERT_TRUE(left.supervisor().hasUnsaved());
  left.supervisor().kill(Supervisor::Unsaved::lost);
  left.start();
  clock.advance(3s);
  EXPECT_EQ(left.flaps(), 0U);
  right.engine().holdReports = false;
  wire.mend();
  expectUndisturbedWithDetectTime(300);
}

// Our Poll for a shorter receive interval has ended when the agent is killed, before that is
// stored. The neighbour answered it, and may send at the faster pace already: the next process must
// not hold the longer interval that was stored, or a link that dies just then is reported late.
TEST_F(Races, PollThatEndedTooLateToBeStoredHoldsNoLongerInterval) {
  bringUpWith({300, 1000, 3}, {300, 300, 3});
  ASSERT_EQ(left.session()->detectTime(), 3000U);
  left.intervalsAre({300, 100, 3});
  ASSERT_TRUE(runUntil([&] { return left.session()->detectTime() == 900; }));
  ASSERT_TRUE(left.supervisor().hasUnsaved());
  left.supervisor().kill(Supervisor::Unsaved::lost);
  wire.cut();
  left.start();
  clock.advance(1200ms);
  EXPECT_THAT(left.session(), IsDown(Bfd::BfdDiagnostics::controlDetectionTimeExpired));
}

// The operator asks for a longer receive interval while the agent is dead, and takes it back once
// the next process runs. The engine's frame still said the shorter one, with no Poll, but a longer
// interval is in force as soon as it is asked for, and the neighbour may slow down for it as soon
// as it hears our Poll (RFC 5880 6.8.3): it holds until a Final, not the frame's.
TEST_F(Races, LongerIntervalAskedForWhileTheAgentWasDeadHoldsUntilTheFinal) {
  bringUpWith({300, 300, 3}, {300, 300, 3});
  left.kill();
  left.intervalsAre({300, 1000, 3});
  wire.toLeft.drops = isFinal;
  left.start();
  clock.advance(1s);
  left.intervalsAre({300, 300, 3});
  expectUndisturbedWithDetectTime(3000);
}

// The neighbour is slower than we require, and our Poll for a faster pace is not answered when the
// agent is killed. The neighbour speeds up meanwhile. The next process holds what we required until
// its Final, not the neighbour's old pace, which we never asked for: a dead link is reported by
// what the neighbour sends now.
TEST_F(Races, PollResumedAfterARestartHoldsOnlyWhatWeRequired) {
  bringUpWith({300, 300, 3}, {1000, 300, 3});
  ASSERT_EQ(left.session()->detectTime(), 3000U);
  wire.toLeft.drops = isFinal;
  restartDuringOurPoll({100, 300, 3}, {100, 300, 3});
  clock.advance(1s);
  ASSERT_TRUE(left.session()->polling());
  wire.cut();
  clock.advance(1500ms);
  EXPECT_THAT(left.session(), IsDown(Bfd::BfdDiagnostics::controlDetectionTimeExpired));
}

// The same, where what we required before equals the neighbour's pace. The neighbour, whose agent
// stalls, never hears that we require less, and goes on at that pace however fast it desires to
// send: the next process still holds it.
TEST_F(Races, PollResumedAfterARestartHoldsWhatWeRequiredAtTheNeighboursPace) {
  bringUpWith({100, 1000, 3}, {1000, 100, 3});
  right.engine().holdReports = true;
  restartDuringOurPoll({100, 100, 3}, {100, 100, 3});
  clock.advance(5s);
  EXPECT_EQ(left.flaps() + right.flaps(), 0U);
}

// A Poll for a slower pace is under way when the agent is killed. The next process goes back to
// the faster pace, and is killed before its Poll is sent. The neighbour, whose agent stalls,
// answers the first Poll only once a third process has resumed the second's. That Final is not for
// the faster pace: the neighbour goes on at the slower one, and stalls again.
TEST_F(Races, FinalToThePollOfAnEarlierProcessDoesNotShortenTheDetectionTime) {
  bringUpWith({50, 100, 3}, {50, 100, 3});
  left.engine().holdReports = true;
  right.intervalsAre({50, 500, 3});
  ASSERT_TRUE(runUntil([&] { return right.sent.back().bfd.poll(); }));
  clock.advance(50ms);
  right.kill();
  right.intervalsAre({50, 100, 3});
  right.sent.clear();
  right.start();
  clock.settle();
  right.kill();
  ASSERT_THAT(right.sent, IsEmpty());
  right.start();
  clock.advance(1ms);
  left.engine().holdReports = false;
  ASSERT_TRUE(runUntil([&] { return left.sent.back().bfd.final(); }));
  left.engine().holdReports = true;
  ASSERT_EQ(left.session()->operTxInterval(), 500);
  clock.advance(3s);
  EXPECT_EQ(right.flaps(), 0U);
  left.engine().holdReports = false;
  expectUndisturbedWithDetectTime(300);
}

// What the engine was sending at is what the neighbour times us out by. A slower pace that the next
// process proposes must wait for a Final, which the stalled neighbour does not give.
TEST_F(Races, NextProcessSlowsDownOnlyAfterTheFinalToAFasterPaceThatWasNotStored) {
  bringUpWith({50, 1000, 3}, {50, 1000, 3});
  right.intervalsAre({50, 100, 3});
  ASSERT_TRUE(runUntil([&] { return right.session()->detectTime() == 300; }));
  left.supervisor().kill(Supervisor::Unsaved::lost);
  right.engine().holdReports = true;
  left.start();
  clock.advance(5ms);
  left.intervalsAre({300, 1000, 3});
  clock.advance(2s);
  EXPECT_EQ(left.flaps() + right.flaps(), 0U);
  right.engine().holdReports = false;
  expectUndisturbedWithDetectTime(3000);
}

// A session that came Up as the agent was killed may be stored as Down, while the engine goes on
// sending Up. Taken back to Init, it would fall at once to a pace of a second, which the neighbour,
// whose agent does not read, cannot follow: its engine still times us out by the pace it knows.
TEST_F(Races, SessionThatCameUpTooLateToBeStoredGoesOnAtThePaceThatItHad) {
  ASSERT_NO_FATAL_FAILURE(rightComesUpTooLateToBeStored({50, 50, 3}, {50, 50, 3}));
  left.engine().holdReports = true;
  right.start();
  ASSERT_TRUE(runUntil([&] { return right.session()->status() != Bfd::OperState::down; }));
  right.kill();
  clock.advance(2s);
  left.engine().holdReports = false;
  right.start();
  clock.advance(3s);
  EXPECT_EQ(left.flaps(), 0U);
  EXPECT_TRUE(left.allUp() && right.allUp());
}

// The same for one that was stored in Init, which the neighbour's Up had just brought Up.
TEST_F(Races, SessionThatCameUpFromInitTooLateToBeStoredGoesOnUp) {
  left.intervalsAre({50, 50, 3});
  right.intervalsAre({50, 50, 3});
  left.request("10.0.0.2");
  right.request("10.0.0.1");
  wire.toLeft.cut = true;
  start();
  clock.advance(2s);
  ASSERT_THAT(right.session(), IsInit());
  wire.mend();
  ASSERT_TRUE(runUntil([&] { return right.allUp(); }, 2s));
  right.supervisor().kill(Supervisor::Unsaved::lost);
  ASSERT_TRUE(runUntil([&] { return left.allUp(); }));
  left.engine().holdReports = true;
  // Nor does it hear the neighbour, which would bring it Up again.
  wire.toRight.cut = true;
  right.start();
  clock.advance(100ms);
  EXPECT_THAT(right.session(), IsUp());
  wire.mend();
  clock.advance(3s);
  EXPECT_EQ(left.flaps(), 0U);
  left.engine().holdReports = false;
  clock.advance(3s);
  EXPECT_TRUE(left.allUp() && right.allUp());
}

// The session timed out while it heard nothing, and was stored Down with the neighbour's fast pace.
// The neighbour's Down then brought it to Init, which the store missed. Resumed in Init, it times
// the neighbour out by the pace of one that is not Up, whose agent here does not answer.
TEST_F(Races, SessionResumedInInitTimesOutByThePaceOfANeighbourThatIsNotUp) {
  bringUpWith({50, 50, 3}, {50, 50, 3});
  wire.cut();
  ASSERT_TRUE(runUntil([&] { return !left.allUp() && !right.allUp(); }));
  clock.advance(100ms);
  left.engine().holdReports = true;
  wire.mend();
  ASSERT_TRUE(runUntil([&] { return right.session()->status() == Bfd::OperState::init; }, 2s));
  right.supervisor().kill(Supervisor::Unsaved::lost);
  right.start();
  ASSERT_TRUE(runUntil([&] { return right.session()->status() == Bfd::OperState::init; }, 5ms));
  right.transitions.clear();
  clock.advance(2s);
  EXPECT_THAT(right.transitions, IsEmpty());
}

// The store is behind the other way: the session is stored Up, and the engine has it Down.
TEST_F(Races, SessionThatHeardAdminDownTooLateToBeStoredStaysDown) {
  bringUp();
  right.withdraw(right.session()->peer());
  ASSERT_TRUE(runUntil([&] { return left.session()->status() == Bfd::OperState::down; }, 5ms));
  left.supervisor().kill(Supervisor::Unsaved::lost);
  clock.advance(3s);
  left.transitions.clear();
  left.start();
  // What the store had is published for that instant only.
  auto const startedAt = clock.monotonic();
  clock.advance(3s);
  EXPECT_THAT(left.session(), IsDown(Bfd::BfdDiagnostics::neighborSignaledSessionDown));
  EXPECT_THAT(left.transitions, Each(Field(&Switch::Transition::time, startedAt)));
}

// The same, where the neighbour has already requested the session again, under a new
// discriminator, and its Down has taken ours on to Init. Its agent does not read, so it hears
// nothing of us meanwhile. The next process finds the session stored Up, and the engine answering
// the new session in Init: it falls as that Down ended it, and goes on in Init, not Up to a session
// of the neighbour's that is gone, whose silence it would then take for a failure of the path.
TEST_F(Races, SessionThatFellAndBeganAgainTooLateToBeStoredGoesOnInInit) {
  bringUp();
  Bfd::Peer const peer = right.session()->peer();
  right.withdraw(peer);
  ASSERT_TRUE(runUntil([&] { return left.session()->status() == Bfd::OperState::down; }, 5ms));
  right.engine().holdReports = true;
  right.request("10.0.0.1");
  ASSERT_TRUE(runUntil([&] { return left.session()->status() == Bfd::OperState::init; }, 5ms));
  left.supervisor().kill(Supervisor::Unsaved::lost);
  left.transitions.clear();
  left.start();
  auto const startedAt = clock.monotonic();
  clock.advance(3s);
  EXPECT_THAT(left.session(), IsInit());
  EXPECT_THAT(left.transitions, Each(Field(&Switch::Transition::time, startedAt)));
  EXPECT_THAT(left.transitions, Contains(Field(&Switch::Transition::diag,
                                               Bfd::BfdDiagnostics::neighborSignaledSessionDown)));
  right.engine().holdReports = false;
  EXPECT_TRUE(runUntil([&] { return left.allUp() && right.allUp(); }, 2s));
}

// Further still: the handshake with the new session has brought both Up again, all before the store
// heard of the fall. The next process finds ours stored Up with the discriminator of the
// neighbour's old session, and the engine Up with the new one: it falls as the Down ended it, and
// goes on Up with the session that the frame names. The neighbour times us out in 150 ms and sends
// once a second: had ours named the old session, the neighbour would have discarded its packets and
// timed out a live path before it spoke again.
TEST_F(Races, SessionThatFellAndCameUpAgainTooLateToBeStoredAnswersTheNewSession) {
  bringUpWith({50, 1000, 3}, {50, 50, 3});
  right.withdraw(right.session()->peer());
  ASSERT_TRUE(runUntil([&] { return left.session()->status() == Bfd::OperState::down; }, 5ms));
  right.request("10.0.0.1");
  ASSERT_TRUE(runUntil([&] { return left.allUp() && right.allUp(); }, 5ms));
  left.supervisor().kill(Supervisor::Unsaved::lost);
  left.transitions.clear();
  right.transitions.clear();
  left.start();
  auto const startedAt = clock.monotonic();
  clock.advance(5s);
  EXPECT_TRUE(left.allUp() && right.allUp());
  EXPECT_EQ(left.session()->remoteDisc(), right.session()->localDisc());
  EXPECT_THAT(right.transitions, IsEmpty());
  EXPECT_THAT(left.transitions, Each(Field(&Switch::Transition::time, startedAt)));
  EXPECT_THAT(left.transitions, Contains(Field(&Switch::Transition::diag,
                                               Bfd::BfdDiagnostics::neighborSignaledSessionDown)));
}

// The other way again: the session came Up too late to be stored, and the neighbour withdrew it
// while our agent was dead. The next process finds it Down in the store, and the engine still hears
// AdminDown: it is Down as the neighbour said, and no failure of the path. The stored Down is
// published at the start, as it is for a session stored Up that the engine has Down.
TEST_F(Races, SessionThatCameUpTooLateToBeStoredEndsAsItsNeighbourSaid) {
  ASSERT_NO_FATAL_FAILURE(rightComesUpTooLateToBeStored({1000, 1000, 4}, {1000, 1000, 4}));
  left.withdraw(left.session()->peer());
  clock.advance(200ms);
  right.start();
  clock.advance(1s);
  EXPECT_THAT(right.session(), IsDown(Bfd::BfdDiagnostics::neighborSignaledSessionDown));
}

// The shutdown is lifted and the session comes Up again, too late to be stored: the next process
// finds it AdminDown, and a configuration without the shutdown. The engine goes on sending Up, and
// the neighbour, whose agent does not read, times us out by its engine: we must go on Up.
TEST_F(Races, SessionThatCameUpAfterAShutdownTooLateToBeStoredGoesOnUp) {
  ASSERT_NO_FATAL_FAILURE(liftShutdown({50, 50, 3}));
  left.supervisor().kill(Supervisor::Unsaved::lost);
  right.engine().holdReports = true;
  std::size_t const flapsBefore = right.flaps();
  left.start();
  clock.advance(3s);
  EXPECT_EQ(right.flaps(), flapsBefore);
  right.engine().holdReports = false;
  clock.advance(3s);
  EXPECT_EQ(right.flaps(), flapsBefore);
  EXPECT_TRUE(left.allUp() && right.allUp());
}

// The same, where the neighbour reads: the next process publishes the stored AdminDown and then
// finds the session Up, as the engine has said all along. The neighbour hears nothing new, so the
// start sends nothing at once, out of the pace that it asked for (RFC 5880 6.8.7).
TEST_F(Races, SessionThatCameUpAfterAShutdownTooLateToBeStoredKeepsItsPace) {
  ASSERT_NO_FATAL_FAILURE(liftShutdown({1000, 1000, 3}));
  clock.advance(10ms);
  ASSERT_TRUE(left.supervisor().hasUnsaved());
  left.supervisor().kill(Supervisor::Unsaved::lost);
  left.sent.clear();
  left.start();
  clock.advance(1ms);
  EXPECT_THAT(left.sent, IsEmpty());
  clock.advance(3s);
  EXPECT_TRUE(left.allUp() && right.allUp());
}

// While the shutdown holds, what the engine sends is no handshake to resume.
TEST_F(Races, SessionThatIsShutDownStaysAdminDownAcrossARestart) {
  bringUp();
  left.adminDownIs(true);
  ASSERT_TRUE(runUntil([&] { return right.session()->status() == Bfd::OperState::down; }));
  left.supervisor().kill(Supervisor::Unsaved::lost);
  left.start();
  clock.advance(3s);
  EXPECT_THAT(left.session(), IsAdminDown());
  EXPECT_THAT(right.session(), IsDown(Bfd::BfdDiagnostics::neighborSignaledSessionDown));
}

// Resumed so, without a packet of the neighbour's since it came Up, all that it knows of what the
// neighbour requires is the engine's pace, which here is its own. A faster pace of ours must not be
// advertised before it is sent: the neighbour would time us out by it at once (RFC 5880 6.8.4), and
// the packet that would tell us its requirement may be lost, as here.
TEST_F(Races, SessionResumedUpAdvertisesNoFasterPaceThanItSends) {
  ASSERT_NO_FATAL_FAILURE(rightComesUpTooLateToBeStored({50, 100, 3}, {1000, 100, 3}, false));
  right.start();
  ASSERT_TRUE(runUntil([&] { return right.allUp(); }, 100ms));
  right.sent.clear();
  right.intervalsAre({100, 100, 3});
  clock.advance(250ms);
  ASSERT_EQ(right.session()->operTxInterval(), 1000);
  ASSERT_THAT(right.sent, testing::Not(IsEmpty()));
  for (Frame const& frame : right.sent) {
    EXPECT_EQ(frame.bfd.minTxIntvInMillisecond(), 1000);
  }
  wire.mend();
  clock.advance(3s);
  EXPECT_EQ(left.flaps(), 0U);
  EXPECT_EQ(right.session()->operTxInterval(), 100);
}

// The neighbour asks for a slower pace while our agent is dead, or too far behind to read it, and
// says nothing more for a second. What it asked for holds from then on (RFC 5880 6.8.7): the engine
// keeps to it until an agent has heard it, and that agent then paces the session by it.
TEST_F(Races, NeighboursSlowerRequirementThatNoAgentReadHoldsAtOnce) {
  auto const expectNoFasterThanAsked = [&] {
    for (Zem::Nanoseconds const gap : periodicGaps(left.sent)) {
      EXPECT_GE(gap, 750ms);
    }
  };
  auto const askForASecond = [&] {
    right.intervalsAre({1000, 1000, 3});
    ASSERT_TRUE(runUntil([&] { return right.sent.back().bfd.minRxIntvInMillisecond() == 1000; }));
    left.sent.clear();
  };
  bringUpWith({50, 50, 3}, {1000, 50, 3});
  left.supervisor().kill(Supervisor::Unsaved::lost);
  ASSERT_NO_FATAL_FAILURE(askForASecond());
  clock.advance(300ms);
  left.start();
  clock.advance(3s);
  expectNoFasterThanAsked();
  EXPECT_EQ(left.session()->operTxInterval(), 1000);

  right.intervalsAre({1000, 50, 3});
  ASSERT_TRUE(runUntil([&] { return left.session()->operTxInterval() == 50; }));
  left.engine().holdReports = true;
  ASSERT_NO_FATAL_FAILURE(askForASecond());
  clock.advance(300ms);
  left.engine().holdReports = false;
  clock.advance(3s);
  expectNoFasterThanAsked();
  EXPECT_EQ(left.flaps() + right.flaps(), 0U);
}

// The neighbour gives itself more time while our agent is dead, by its multiplier or by a slower
// pace, and the path to us fails as the next process starts. Only the engine heard it, and no later
// packet repeats it, yet the neighbour is timed out by what it said last (RFC 5880 6.8.4).
TEST_F(Races, DetectionTimeThatOnlyTheEngineHeardHoldsForTheNextProcess) {
  struct Case {
    Bfd::BfdIntfConfig theirs;
    Zem::Nanoseconds detectTime;
  };
  Zem::Nanoseconds lastHeard{};
  left.watchArrived = [&](Frame const&) { lastHeard = clock.monotonic(); };
  bringUpWith({50, 50, 3}, {50, 50, 3});
  for (auto const& [theirs, detectTime] : {Case{{50, 50, 5}, 250ms}, Case{{100, 50, 3}, 300ms}}) {
    SCOPED_TRACE(testing::Message() << "detection time " << detectTime.count() / 1'000'000);
    left.kill();
    right.intervalsAre(theirs);
    clock.advance(120ms);
    wire.toLeft.cut = true;
    left.start();
    ASSERT_TRUE(runUntil([&] { return left.flaps() != 0; }));
    EXPECT_THAT(left.session(), IsDown(Bfd::BfdDiagnostics::controlDetectionTimeExpired));
    EXPECT_GE(left.transitions.back().time - lastHeard, detectTime);
    EXPECT_LE(left.transitions.back().time - lastHeard, detectTime + 10ms);

    wire.mend();
    right.intervalsAre({50, 50, 3});
    ASSERT_TRUE(runUntil([&] { return left.allUp() && right.allUp(); }));
    clock.advance(2s);
    left.transitions.clear();
    right.transitions.clear();
  }
}

// The neighbour gives itself more time by its multiplier while our agent is too far behind to read
// it, and the path to us fails. The engine says Down on the wire by itself, and no sooner than the
// neighbour's new Detect Mult allows (RFC 5880 6.8.4).
TEST_F(Races, DetectMultRaisedWhileTheAgentLagsHoldsForTheEngine) {
  Zem::Nanoseconds lastHeard{};
  left.watchArrived = [&](Frame const&) { lastHeard = clock.monotonic(); };
  bringUpWith({50, 50, 3}, {50, 50, 3});
  left.engine().holdReports = true;
  right.intervalsAre({50, 50, 5});
  clock.advance(120ms);
  wire.toLeft.cut = true;
  auto const saidDown = [&] {
    return std::ranges::find_if(left.sent, [](Frame const& frame) {
      return frame.bfd.stateEnum() == Bfd::OperState::down;
    });
  };
  left.sent.clear();
  ASSERT_TRUE(runUntil([&] { return saidDown() != left.sent.end(); }, 1s));
  EXPECT_GE(saidDown()->time - lastHeard, 250ms);
  EXPECT_LE(saidDown()->time - lastHeard, 260ms);
  left.engine().holdReports = false;
  ASSERT_TRUE(runUntil([&] { return left.flaps() != 0; }));
  EXPECT_THAT(left.session(), IsDown(Bfd::BfdDiagnostics::controlDetectionTimeExpired));
}

// A replay after an overflow of a socket tells the neighbour's last packet again. Here that is
// the last of a Poll of ours that has ended: its Final to us, or the neighbour's Poll that our
// Final answered. Another Poll is under way, which the neighbour has not heard yet, and neither
// packet may end it, or the shorter detection time that it asks for would hold before the neighbour
// sends any faster (RFC 5880 6.8.3).
TEST_F(Races, PollOrFinalThatAReplayTellsAgainEndsNoLaterPoll) {
  bringUpWith({1000, 1000, 3}, {50, 50, 3});
  for (Switch* const overflowing : {&left, &right}) {
    SCOPED_TRACE(overflowing->name());
    left.intervalsAre({1000, 2000, 3});
    ASSERT_TRUE(runUntil([&] { return !left.session()->polling(); }));
    wire.toRight.drops = [](Frame const& frame) { return frame.bfd.poll(); };
    left.intervalsAre({1000, 50, 3});
    overflowing->engine().overflow(Pelix::DEFAULT_NS);
    clock.advance(1s);
    EXPECT_TRUE(left.session()->polling());
    wire.mend();
    clock.advance(3s);
    EXPECT_EQ(left.flaps() + right.flaps(), 0U);
    EXPECT_EQ(left.session()->detectTime(), 150);
  }
}

// The neighbour must not take it for a failure of the path (RFC 5882 section 3.2).
TEST_F(Races, RequestWithdrawnWhileTheAgentIsDeadEndsWithAdminDown) {
  bringUp();
  Bfd::Peer const peer = left.session()->peer();
  left.kill();
  left.withdraw(peer);
  left.start();
  clock.advance(300ms);
  EXPECT_THAT(right.session(), IsDown(Bfd::BfdDiagnostics::neighborSignaledSessionDown));
}

// It is said at once, as a live agent says it. At the pace of a session that is not Up, the hold
// has room for only one periodic packet after it, and the path may lose one.
TEST_F(Races, RequestWithdrawnWhileTheAgentIsDeadSaysAdminDownAtOnce) {
  bringUpWith({1000, 100, 3}, {100, 100, 3});
  Bfd::Peer const peer = left.session()->peer();
  std::size_t const before = left.sent.size();
  ASSERT_TRUE(runUntil([&] { return left.sent.size() > before; }));
  left.kill();
  left.withdraw(peer);
  bool lost = false;
  wire.toRight.drops = [&](Frame const& frame) {
    return frame.bfd.stateEnum() == Bfd::OperState::adminDown && !std::exchange(lost, true);
  };
  left.start();
  clock.advance(4s);
  EXPECT_THAT(right.session(), IsDown(Bfd::BfdDiagnostics::neighborSignaledSessionDown));
}

// The engine keeps the detection time as a period and a multiplier of ours, which need not divide
// it: here 1.2 s is 17 times 70.59 ms. A session that resumes Up from it, with no packet of the
// neighbour's since it came Up, must not cut it short.
TEST_F(Races, DetectionTimeResumedFromTheEngineIsNotCutShort) {
  Zem::Nanoseconds lastHeard{};
  right.watchArrived = [&](Frame const&) { lastHeard = clock.monotonic(); };
  ASSERT_NO_FATAL_FAILURE(rightComesUpTooLateToBeStored({50, 50, 4}, {50, 50, 17}, false));
  wire.cut();
  right.start();
  ASSERT_TRUE(runUntil([&] { return right.session()->status() == Bfd::OperState::down; }));
  EXPECT_THAT(right.session(), IsDown(Bfd::BfdDiagnostics::controlDetectionTimeExpired));
  EXPECT_GE(right.transitions.back().time - lastHeard, 1200ms);
}

// The session's echoes go with it: they are our own, shaped as its packets, and no neighbour reads
// them, so there is no withdrawal to tell and no AdminDown to hold.
TEST_F(Races, EchoOfARequestWithdrawnWhileTheAgentIsDeadSaysNothingOfIt) {
  left.echoIs("eth1", true);
  right.echoIs("eth1", true);
  bringUp();
  clock.advance(1s);
  int heldEchoes = 0;
  wire.toRight.drops = [&](Frame const& frame) {
    heldEchoes += frame.bfd.myDiscU32() == frame.bfd.yourDiscU32() &&
                  frame.bfd.stateEnum() == Bfd::OperState::adminDown;
    return false;
  };
  Bfd::Peer const peer = left.session()->peer();
  left.kill();
  left.withdraw(peer);
  left.start();
  clock.advance(2s);
  EXPECT_EQ(heldEchoes, 0);
  EXPECT_THAT(right.session(), IsDown(Bfd::BfdDiagnostics::neighborSignaledSessionDown));
}

// The next process has no session left to say it, and the neighbour has not heard it yet: its first
// packets were lost.
TEST_F(Races, AgentKilledDuringTheAdminDownOfAWithdrawnRequestLeavesItToBeHeard) {
  bringUpWith({300, 300, 4}, {300, 300, 4});
  Bfd::Peer const peer = right.session()->peer();
  wire.toLeft.drops = [](Frame const& frame) {
    return frame.bfd.stateEnum() == Bfd::OperState::adminDown;
  };
  right.withdraw(peer);
  clock.advance(10ms);
  wire.mend();
  right.kill();
  right.start();
  clock.advance(3s);
  EXPECT_THAT(left.session(), IsDown(Bfd::BfdDiagnostics::neighborSignaledSessionDown));
  right.sent.clear();
  clock.advance(2s);
  EXPECT_THAT(right.sent, IsEmpty());
}

// The neighbour withdraws the session while our agent is dead, and it has stopped saying AdminDown
// long before the next process starts: that learns of it only as a timer that the engine let run
// out. The neighbour had signalled its end all the same.
TEST_F(Races, AdminDownThatOnlyTheEngineHeardIsNoFailureOfThePath) {
  bringUp();
  Bfd::Peer const peer = right.session()->peer();
  left.kill();
  right.withdraw(peer);
  clock.advance(5s);
  left.start();
  clock.advance(1s);
  EXPECT_THAT(left.session(), IsDown(Bfd::BfdDiagnostics::neighborSignaledSessionDown));
}

TEST_F(Races, TunnelThatIsShutDownIsWithdrawnWhileTheAgentIsDead) {
  Bfd::Peer const peer = left.requestTunnel("192.168.0.2", "192.168.0.1", "10.0.0.2", "10.0.0.1");
  start();
  left.adminDownIs(true);
  clock.advance(100ms);
  left.kill();
  left.withdraw(peer);
  left.start();
  clock.advance(5s);
  EXPECT_EQ(left.supervisor().mirror()->tx().size(), 0U);
}

// Its session resumes without the tunnel, so that it cannot withdraw what the last process had
// programmed, and the new request replaces it before its AdminDown is over.
TEST_F(Races, TunnelWithdrawnWhileTheAgentIsDeadIsRequestedAgainAtOnce) {
  auto const requestLeft = [&] {
    return left.requestTunnel("192.168.0.2", "192.168.0.1", "10.0.0.2", "10.0.0.1");
  };
  right.requestTunnel("192.168.0.1", "192.168.0.2", "10.0.0.1", "10.0.0.2");
  Bfd::Peer const peer = requestLeft();
  bringUp();
  left.kill();
  left.withdraw(peer);
  left.start();
  clock.advance(300ms);
  requestLeft();
  clock.advance(5s);
  ASSERT_THAT(left.session(peer), IsUp());
  auto const discsOf = [](auto const& entries) {
    std::vector<U32> discs;
    for (auto const& [disc, entry] : entries) {
      discs.push_back(disc);
    }
    return discs;
  };
  U32 const disc = left.session(peer)->localDisc();
  EXPECT_THAT(discsOf(left.supervisor().mirror()->tx()), ElementsAre(disc));
  EXPECT_THAT(discsOf(left.supervisor().mirror()->rx()), ElementsAre(disc));
}

TEST_F(Races, IntervalsChangeDuringASwitchover) {
  bringUpWith({50, 300, 3}, {50, 50, 3});
  left.addStandby();
  clock.advance(100ms);
  left.failActive();
  left.intervalsAre({50, 50, 3});
  left.supervisor().beginTakeOver();
  left.supervisor().finishTakeOver();
  expectUndisturbedWithDetectTime(150);
}

TEST_F(Races, EchoIsSwitchedOffDuringASwitchover) {
  left.echoIs("eth1", true);
  bringUp();
  left.addStandby();
  clock.advance(100ms);
  left.failActive();
  left.echoIs("eth1", false);
  left.supervisor().beginTakeOver();
  left.supervisor().finishTakeOver();
  expectUndisturbedWithDetectTime(900);
  EXPECT_FALSE(left.session()->echoActive());
}

TEST_F(Races, FirstPacketOfASessionLeavesByItsOwnLink) {
  addLink("eth2", 2);
  left.addAddress("eth1", "fe80::1/64");
  left.addAddress("eth2", "fe80::1/64");
  start();
  left.request("fe80::2", "eth2");
  clock.settle();
  ASSERT_FALSE(left.sent.empty());
  EXPECT_THAT(left.sent, Each(Field(&Frame::device, "eth2")));
}

} // namespace
} // namespace Testing
