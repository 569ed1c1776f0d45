// VIGIL_SEEDS=FIRST-LAST runs other seeds than the short batch. VIGIL_SEEDS=N replays one, and
// tells its story as it goes.
#include "sim/Simulation.h"

#include <gtest/gtest-spi.h>

#include "sim/Checks.h"

namespace Sim {
namespace {

// Beyond the first sixteen, seeds that each found a fault of their own once. Their events are still
// the ones that found it.
constexpr std::array foundFaults{
    U64{67},       U64{122},      U64{1554},     U64{1571},     U64{3160},     U64{10767},
    U64{14327},    U64{17066},    U64{23377},    U64{25977},    U64{25988},    U64{28457},
    U64{29542},    U64{34949},    U64{40930},    U64{41952},    U64{46815},    U64{63081},
    U64{78039},    U64{80787},    U64{95720},    U64{118550},   U64{132930},   U64{136362},
    U64{216600},   U64{257434},   U64{286504},   U64{6332827},  U64{6336006},  U64{12001774},
    U64{64007607}, U64{65026046}, U64{121009},   U64{66011076}, U64{66001157}, U64{66003135},
    U64{68027186}, U64{69007732}, U64{42009139}, U64{69018893}, U64{71013740}, U64{70011131},
    U64{70015361}, U64{71015523}, U64{72006091}, U64{72026581}, U64{72019824}, U64{147169},
    U64{73026737}, U64{73025717}, U64{75021523}, U64{75208025}, U64{75142319}, U64{75195826}};

std::vector<U64> chosenSeeds() {
  char const* const chosen = std::getenv("VIGIL_SEEDS");
  std::string const text = chosen != nullptr ? chosen : "1-16";
  std::vector<U64> seeds;
  for (U64 seed = std::stoull(text); seed <= std::stoull(text.substr(text.find('-') + 1)); ++seed) {
    seeds.push_back(seed);
  }
  if (chosen == nullptr) {
    seeds.insert(seeds.end(), foundFaults.begin(), foundFaults.end());
  }
  return seeds;
}

std::vector<U64> const seeds = chosenSeeds();

class RandomFaults : public testing::TestWithParam<U64> {};

// The seed is in the test's name, which is printed before anything can abort.
TEST_P(RandomFaults, EndOnlyTheSessionsTheyMayAndLeaveNothingBehind) {
  Simulation(GetParam(), seeds.size() == 1).run();
  EXPECT_FALSE(HasFailure()) << "Replay with VIGIL_SEEDS=" << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Seed, RandomFaults, testing::ValuesIn(seeds),
                         testing::PrintToStringParamName());

TEST(Simulation, ReplaysFromItsSeed) {
  auto const storyOf = [](U64 seed) {
    Simulation simulation(seed);
    simulation.run();
    return simulation.story;
  };
  EXPECT_EQ(storyOf(1), storyOf(1));
}

// What the simulation reports while it does that.
std::vector<std::string> failuresOf(std::function<void()> const& step) {
  testing::TestPartResultArray failures;
  {
    testing::ScopedFakeTestPartResultReporter const intercept(&failures);
    step();
  }
  std::vector<std::string> messages;
  for (int i = 0; i < failures.size(); ++i) {
    messages.emplace_back(failures.GetTestPartResult(i).message());
  }
  return messages;
}

std::vector<std::string> failuresWhilePassing(Simulation& simulation, Time duration) {
  return failuresOf([&] { simulation.pass(duration); });
}

// The left switch's session on eth1, Up for a while, with the simulation watching.
Switch::Session upOnEth1(Simulation& simulation) {
  simulation.network.bringUp();
  simulation.pass(2s);
  Switch::Session const session = simulation.network.left.session();
  EXPECT_THAT(session, Testing::IsUp());
  return session;
}

TEST(Simulation, NoticesADownThatHasNoCause) {
  Simulation simulation(1);
  Network& network = simulation.network;
  network.bringUp();
  simulation.pass(1s);
  network.wire.toLeft.cut = true;
  auto const failures = failuresWhilePassing(simulation, 1s);
  ASSERT_EQ(failures.size(), 2);
  EXPECT_THAT(failures[0], testing::HasSubstr("Down without a cause"));
}

// The left switch's session on eth1, in Init, for the neighbour never hears it.
void initOnEth1(Simulation& simulation) {
  Network& network = simulation.network;
  network.requestBothWays();
  network.wire.toRight.cut = true;
  network.start();
  simulation.pass(2s);
  ASSERT_THAT(network.left.session(), Testing::IsInit());
}

// The neighbour never hears us, so that we stay in Init, and then falls silent.
TEST(Simulation, NoticesATimeoutInInitThatHasNoCause) {
  Simulation simulation(1);
  ASSERT_NO_FATAL_FAILURE(initOnEth1(simulation));
  Network& network = simulation.network;
  network.wire.toLeft.cut = true;
  auto const failures = failuresWhilePassing(simulation, 5s);
  ASSERT_THAT(failures, testing::Not(testing::IsEmpty()));
  EXPECT_THAT(failures[0], testing::HasSubstr("init to down"));
}

// The neighbour never hears us, so that we stay in Init, and then withdraws its session: we fall
// on its AdminDown, which is as much news as a timeout.
TEST(Simulation, NoticesAnyFallFromInitThatHasNoCause) {
  Simulation simulation(1);
  ASSERT_NO_FATAL_FAILURE(initOnEth1(simulation));
  Network& network = simulation.network;
  network.right.withdraw(network.right.session()->peer());
  auto const failures = failuresWhilePassing(simulation, 1s);
  EXPECT_THAT(network.left.session(),
              Testing::IsDown(Bfd::BfdDiagnostics::neighborSignaledSessionDown));
  EXPECT_THAT(failures, testing::Contains(testing::HasSubstr("init to down")));
}

// A start republishes the Init that was stored before the session came Up, and the engine's replay
// at the same instant finds that the neighbour said AdminDown meanwhile, and takes it on to Down.
// Both falls are the neighbour's withdrawal; a replay that times it out instead explains neither.
// A session that the replay takes Down on the AdminDown, and that rises at once on the neighbour's
// next packet, fell for that AdminDown, whatever it says once risen.
TEST(Simulation, JudgesAFallToWhatWasStoredByTheLastFallAtThatInstant) {
  using enum Bfd::OperState;
  using enum Bfd::BfdDiagnostics;
  struct Change {
    Bfd::OperState from, to;
    Bfd::BfdDiagnostics diag;
  };
  struct Case {
    std::vector<Change> changes;
    bool explained;
  };
  for (auto const& [changes, explained] : {
           Case{{{up, init, noDiagnostic}, {init, down, neighborSignaledSessionDown}}, true},
           Case{{{up, init, noDiagnostic}, {init, down, controlDetectionTimeExpired}}, false},
           Case{{{up, down, neighborSignaledSessionDown}, {down, init, noDiagnostic}}, true},
       }) {
    SCOPED_TRACE(fmt::format("to {} ({})", changes.back().to, changes.back().diag));
    Simulation simulation(1);
    Switch::Session const session = upOnEth1(simulation);
    Network& network = simulation.network;
    Causes causes(network, [](std::string const&) {});
    causes.restores(only(network.conversationOf(0, session->peer())));
    causes.happens(withdrawnOn(1, everything()));
    network.left.transitions.clear();
    for (Change const& change : changes) {
      network.left.transitions.push_back({network.now(), session->peer(), change.from, change.to,
                                          change.diag, session->localDisc()});
    }
    auto const failures = failuresOf([&] { causes.judge(); });
    if (explained) {
      EXPECT_THAT(failures, testing::IsEmpty());
    } else {
      EXPECT_THAT(failures, testing::Contains(testing::HasSubstr("up to init")));
    }
  }
}

// The neighbour comes Up on our Init, and falls silent, while our agent is dead. The next one
// resumes in Init knowing only the neighbour's Down, and times it out by the pace of one that is
// not Up, in good time for that.
TEST(Simulation, AllowsASessionResumedInInitThePaceOfANeighbourThatIsNotUp) {
  Simulation simulation(1);
  ASSERT_NO_FATAL_FAILURE(initOnEth1(simulation));
  Network& network = simulation.network;
  network.left.supervisor().kill();
  network.wire.toRight.cut = false;
  simulation.pass(5s);
  ASSERT_THAT(network.right.session(), Testing::IsUp());
  network.wire.toLeft.cut = true;
  simulation.pass(100ms);
  network.left.start();
  auto const failures = failuresWhilePassing(simulation, 5s);
  EXPECT_THAT(failures, testing::Not(testing::Contains(testing::HasSubstr("long after"))));
  EXPECT_THAT(failures, testing::Not(testing::Contains(testing::HasSubstr("too late"))));
  EXPECT_THAT(network.left.session(),
              Testing::IsDown(Bfd::BfdDiagnostics::controlDetectionTimeExpired));
}

// The neighbour withdraws its session and makes it afresh, with a new discriminator, while our
// engine takes no more requests. Our session comes to Init on the new one without a word on the
// wire, and falls as soon as that one says AdminDown: it is judged by the session that it heard
// last, not by the one that its last packet named.
TEST(Simulation, JudgesAFallByTheNeighbourThatTheSessionLastHeard) {
  Simulation simulation(1);
  Switch::Session const session = upOnEth1(simulation);
  Network& network = simulation.network;
  Bfd::Peer const theirs = network.right.session()->peer();
  network.left.engine().dropRequests = true;
  auto failures = failuresOf([&] {
    network.right.withdraw(theirs);
    simulation.pass(1s);
    network.right.request("10.0.0.1");
    simulation.pass(5s);
  });
  ASSERT_THAT(session, Testing::IsInit());
  network.right.withdraw(theirs);
  std::ranges::copy(failuresWhilePassing(simulation, 10ms), std::back_inserter(failures));
  EXPECT_THAT(session, Testing::IsDown(Bfd::BfdDiagnostics::neighborSignaledSessionDown));
  EXPECT_THAT(failures, testing::Not(testing::Contains(testing::HasSubstr("too late"))));
}

// As an engine whose timer is far too short would report it: Down at once, for want of packets.
// Only a start may publish a fall that is undone at once, so one that the session leaves at the
// same instant, for Init on the neighbour's next packet or for Up, is no less early.
TEST(Simulation, NoticesADownBeforeItsDetectionTime) {
  for (Switch::State const then :
       {Switch::State(), Switch::State(Bfd::OperState::init), Switch::State(Bfd::OperState::up)}) {
    SCOPED_TRACE(then ? fmt::format("then {}", *then) : "and no more");
    Simulation simulation(1);
    Switch::Session const session = upOnEth1(simulation);
    Network& network = simulation.network;
    network.left.transitions.push_back(
        {network.now(), session->peer(), Bfd::OperState::up, Bfd::OperState::down,
         Bfd::BfdDiagnostics::controlDetectionTimeExpired, session->localDisc()});
    if (then) {
      network.left.transitions.push_back(
          {network.now(), session->peer(), Bfd::OperState::down, then, {}, session->localDisc()});
    }
    EXPECT_THAT(failuresWhilePassing(simulation, 0s),
                testing::Contains(testing::HasSubstr("Down before its detection time")));
  }
}

// We require the neighbour to send no faster than once a second, which makes our detection time
// three seconds however fast it desires to send; the engine reports a Down after one.
TEST(Simulation, NoticesADownBeforeTheDetectionTimeThatWeRequire) {
  Simulation simulation(1);
  Network& network = simulation.network;
  network.left.intervalsAre({50, 1000, 3});
  network.right.intervalsAre({50, 50, 3});
  Switch::Session const session = upOnEth1(simulation);
  network.wire.toLeft.cut = true;
  simulation.pass(1200ms);
  network.left.transitions.push_back(
      {network.now(), session->peer(), Bfd::OperState::up, Bfd::OperState::down,
       Bfd::BfdDiagnostics::controlDetectionTimeExpired, session->localDisc()});
  EXPECT_THAT(failuresWhilePassing(simulation, 0s),
              testing::Contains(testing::HasSubstr("Down before its detection time")));
}

// With the neighbour in Init and our session Up, as the agent stored it, a standby takes over and
// both wires are cut. The session times out, and not before its detection time.
void expectTimedOutByWhatWasStored(Simulation& simulation) {
  Network& network = simulation.network;
  ASSERT_THAT(network.right.session(), Testing::IsInit());
  ASSERT_THAT(network.left.session(), Testing::IsUp());
  network.left.switchOver();
  network.wire.toLeft.cut = true;
  network.wire.toRight.cut = true;
  auto const failures = failuresWhilePassing(simulation, 1500ms);
  EXPECT_THAT(network.left.session(),
              Testing::IsDown(Bfd::BfdDiagnostics::controlDetectionTimeExpired));
  EXPECT_THAT(failures,
              testing::Not(testing::Contains(testing::HasSubstr("Down before its detection"))));
}

// The neighbour falls while our agent does not read, and is in Init on our engine's Down when a
// standby takes over. That resumes the session Up from what the agent stored, and times the
// neighbour out by the interval that they last agreed, where the neighbour's last packet asked for
// the three seconds of one that is not Up: the neighbour was not Up to lose anything by it.
TEST(Simulation, AllowsATakeOverToTimeOutANeighbourThatFellUnheardByWhatWasStored) {
  Simulation simulation(1);
  upOnEth1(simulation);
  Network& network = simulation.network;
  network.left.addStandby();
  failuresOf([&] { // of the neighbour, which hears our engine's Down
    simulation.pass(100ms);
    network.left.engine().holdReports = true;
    network.wire.toLeft.cut = true;
    simulation.pass(2s);
    network.wire.toLeft.cut = false;
    simulation.pass(2s);
  });
  expectTimedOutByWhatWasStored(simulation);
}

// So too when our session comes Up at the very instant that the neighbour's AdminDown comes in
// unread: it came Up on the neighbour's Up, which came before the AdminDown.
TEST(Simulation, AllowsATakeOverToTimeOutANeighbourThatFellUnheardAsOurSessionCameUp) {
  Simulation simulation(1);
  upOnEth1(simulation);
  Network& network = simulation.network;
  network.left.addStandby();
  failuresOf([&] { // of both sides, which fall by no cause that the simulation imposed
    network.right.adminDownIs(true);
    simulation.pass(500ms);
    network.right.adminDownIs(false);
    simulation.pass(0ms);
  });
  ASSERT_THAT(network.left.session(), Testing::IsUp());
  failuresOf([&] { // with no time passing since the Up
    network.left.engine().holdReports = true;
    network.right.adminDownIs(true);
    network.right.adminDownIs(false);
    simulation.pass(2s);
  });
  expectTimedOutByWhatWasStored(simulation);
}

// While the agent is dead, the VRF of an aggregate is deleted and made again. Its ports stay in
// the default VRF, where the neighbour's packets go on coming in and no session of ours takes
// them, and the link falls silent as the agent comes back. The session is Down a detection time
// after the last packet that it could take.
TEST(Simulation, CountsNoPacketThatCameInOutsideTheSessionsVrf) {
  Simulation simulation(1);
  Network& network = simulation.network;
  Bfd::Peer const peer = network.left.request("10.0.5.2", "po2");
  network.right.request("10.0.5.1", "po2");
  network.bringUp();
  simulation.pass(1s);
  network.left.kill();
  network.left.removeVrf("red");
  simulation.pass(500ms);
  network.left.addVrf("red");
  for (Link::Cable const& cable : std::ranges::find(network.links, "po2", &Link::name)->cables) {
    cable.wire->toLeft.cut = true;
  }
  network.left.start();
  auto const failures = failuresWhilePassing(simulation, 1s);
  EXPECT_THAT(network.left.session(peer),
              Testing::IsDown(Bfd::BfdDiagnostics::controlDetectionTimeExpired));
  EXPECT_THAT(failures,
              testing::Not(testing::Contains(testing::HasSubstr("Down before its detection"))));
}

// An admin shutdown says AdminDown on every session. A neighbour that never hears it, for its wire
// is cut, times the session out instead, and that fall is not the shutdown's.
TEST(Simulation, HoldsTheNeighbourOfAnAdminShutdownToItsAdminDown) {
  Simulation simulation(1);
  upOnEth1(simulation);
  Network& network = simulation.network;
  network.wire.toRight.cut = true;
  simulation.shutDown(0);
  auto const failures = failuresWhilePassing(simulation, 1s);
  EXPECT_THAT(network.right.session(),
              Testing::IsDown(Bfd::BfdDiagnostics::controlDetectionTimeExpired));
  ASSERT_EQ(failures.size(), 1);
  EXPECT_THAT(failures[0], testing::HasSubstr("Down without a cause"));
  EXPECT_THAT(failures[0], testing::HasSubstr("right"));
}

// The agent runs but never hears of the expiry, so that the session is Up long after the
// neighbour fell silent.
TEST(Simulation, NoticesASessionStillUpLongAfterSilence) {
  Simulation simulation(1);
  upOnEth1(simulation);
  Network& network = simulation.network;
  network.left.engine().heldNamespace = "default";
  network.wire.toLeft.cut = true;
  EXPECT_THAT(failuresWhilePassing(simulation, 3s),
              testing::Contains(testing::HasSubstr("Still up long after the neighbour fell")));
  EXPECT_THAT(network.left.session(), Testing::IsUp());
}

// The neighbour speeds up and then falls silent, and the agent never hears of the expiry. The
// neighbour's faster packet shortened the detection time as it came, so the session is late by
// that, not by the pace before.
TEST(Simulation, NoticesASessionStillUpByThePaceBeforeTheNeighbourSpedUp) {
  Simulation simulation(1);
  Network& network = simulation.network;
  network.left.intervalsAre({50, 50, 3});
  network.right.intervalsAre({1000, 50, 3});
  upOnEth1(simulation);
  network.right.intervalsAre({50, 50, 3});
  simulation.pass(500ms);
  network.left.engine().heldNamespace = "default";
  network.wire.toLeft.cut = true;
  EXPECT_THAT(failuresWhilePassing(simulation, 1s),
              testing::Contains(testing::HasSubstr("Still up long after the neighbour fell")));
}

// While the agent is dead, our engine says Down on the wire far too soon after the neighbour's last
// packet, and goes quiet; the next agent publishes the fall as it comes back. When that was
// published nobody can tell, but the neighbour saw when our engine said it.
TEST(Simulation, NoticesADownOnTheWireBeforeItsDetectionTimeWhileTheAgentIsAway) {
  Simulation simulation(1);
  Switch::Session const session = upOnEth1(simulation);
  Network& network = simulation.network;
  Bfd::Peer const peer = session->peer();
  U32 const disc = session->localDisc();
  Testing::Frame down;
  auto const watch = network.left.watchSent;
  network.left.watchSent = [&down, watch](Testing::Frame const& frame) {
    down = frame;
    watch(frame);
  };
  network.left.kill();
  simulation.pass(10ms);
  Bfd::BfdHeader header = down.bfd.header();
  header.stateIs(Bfd::OperState::down);
  header.diagIs(Bfd::BfdDiagnostics::controlDetectionTimeExpired);
  down.bfd.headerIs(header);
  watch(down);
  network.left.watchSent = [](Testing::Frame const&) {};
  simulation.pass(500ms);
  network.left.transitions.push_back({network.now(), peer, Bfd::OperState::up, Bfd::OperState::down,
                                      Bfd::BfdDiagnostics::controlDetectionTimeExpired, disc});
  EXPECT_THAT(failuresWhilePassing(simulation, 0s),
              testing::Contains(testing::HasSubstr("Down before its detection time")));
}

// The agent never hears of the expiry, and nothing that the engine sends is seen: a session that
// stays Up and says nothing.
TEST(Simulation, NoticesASessionThatSendsNothing) {
  Simulation simulation(1);
  upOnEth1(simulation);
  Network& network = simulation.network;
  network.left.engine().heldNamespace = "default";
  network.left.watchSent = [](Testing::Frame const&) {};
  EXPECT_THAT(failuresWhilePassing(simulation, 2s),
              testing::Contains(testing::HasSubstr("Sends nothing while up")));
}

// The judge of timing alone, on a network that a test drives step by step.
class PaceJudge : public testing::Test {
protected:
  std::vector<std::string> passing(Time duration) {
    return failuresOf([&] {
      network.clock.advance(duration);
      timing.judge();
    });
  }

  // The left switch's standby takes over, with an engine that has heard nothing yet; the agent
  // before it last read its engine at `lastRead`.
  void takeOver(Time lastRead) {
    network.left.failActive();
    timing.startsAfresh(0);
    timing.takesOver(0, lastRead);
    network.left.supervisor().beginTakeOver();
    network.left.supervisor().finishTakeOver();
    timing.startsAfresh(0);
  }

  // Both switches Up on eth1 with these intervals, and the left one with a standby.
  void upWithAStandby(Bfd::BfdIntfConfig const& ours, Bfd::BfdIntfConfig const& theirs) {
    network.left.intervalsAre(ours);
    network.right.intervalsAre(theirs);
    network.bringUp();
    network.left.addStandby();
    passing(2s);
  }

  // The same with the neighbour's intervals, and an agent of the left one that is dead from the
  // moment returned.
  Time upWithADeadAgent(Bfd::BfdIntfConfig const& theirs) {
    upWithAStandby({50, 50, 3}, theirs);
    network.left.kill();
    return network.now();
  }

  // The left switch loses its address on eth1 while its agent is dead, and the next agent
  // resumes the session Up, with no frame that it could send and none of the neighbour's packets
  // reaching it.
  void upWithoutAnAddress() {
    network.left.intervalsAre({50, 50, 3});
    network.right.intervalsAre({50, 50, 3});
    network.bringUp();
    passing(2s);
    network.left.kill();
    network.left.removeAddress("eth1", "10.0.0.1/24");
    leftUnframedUntil = Time::max();
    timing.startsAfresh(0);
    passing(10ms);
    network.left.start();
    timing.resumes(0);
    timing.startsAfresh(0);
    passing(20ms);
    ASSERT_THAT(network.left.session(), Testing::IsUp());
  }

  // Judged after each tenth of a second, for that many, the left session times out, and not late.
  void expectLeftTimedOutInTime(int steps) {
    std::vector<std::string> failures;
    for (int step = 0; step < steps; ++step) {
      std::ranges::copy(passing(100ms), std::back_inserter(failures));
    }
    EXPECT_THAT(network.left.session(),
                Testing::IsDown(Bfd::BfdDiagnostics::controlDetectionTimeExpired));
    EXPECT_THAT(failures, testing::Not(testing::Contains(testing::HasSubstr("long after"))));
    EXPECT_THAT(failures, testing::Not(testing::Contains(testing::HasSubstr("too late"))));
  }

  // While our agent is dead, the neighbour asks for a slower pace, of `minRx` milliseconds, and
  // then says nothing more that the left switch hears. The Poll of a first change goes unanswered,
  // so that the second change leaves at once, and the Polls that repeat it are lost.
  void slowsDownUnheard(Bfd::BfdInterval minRx) {
    network.right.intervalsAre({1000, 100, 3});
    passing(1100ms);
    network.right.intervalsAre({1000, minRx, 3});
    network.wire.toLeft.drops = [](Testing::Frame const& frame) { return frame.bfd.poll(); };
    passing(10ms);
  }

  Network network{1};
  Time leftUnframedUntil = Time::min(); // of all the left switch's sessions
  Timing timing{
      network, [](Side, Bfd::Peer const&) { return false; },
      [this](Side side, Bfd::Peer const&) { return side == 0 ? leftUnframedUntil : Time::min(); }};
};

// The operator then raises what the session requires, which the agent puts in force at once with
// no frame to carry it: the session is Down by that detection time, which no neighbour could see.
TEST_F(PaceJudge, CountsARaisedRequirementThatNoFrameCouldCarry) {
  ASSERT_NO_FATAL_FAILURE(upWithoutAnAddress());
  network.left.intervalsAre({50, 300, 3});
  expectLeftTimedOutInTime(20);
}

// The engine never reports the expiry, and the operator raises the requirement only once the
// session has overstayed the detection time before: that excuses nothing.
TEST_F(PaceJudge, NoticesASessionStillUpBeforeARaisedRequirementThatNoFrameCarried) {
  ASSERT_NO_FATAL_FAILURE(upWithoutAnAddress());
  network.left.engine().heldNamespace = "default";
  passing(500ms);
  network.left.intervalsAre({50, 300, 3});
  EXPECT_THAT(passing(300ms), testing::Contains(testing::HasSubstr("Still up long after")));
  EXPECT_THAT(network.left.session(), Testing::IsUp());
}

// The neighbour asks for a slower pace while our agent is dead, and we take over twice before it
// says anything more. No process could store what only the first engine heard, so the second
// standby sends at the pace that the first one knew, as the first one did.
TEST_F(PaceJudge, AllowsAPaceThatNoProcessCouldStoreAcrossTakeOvers) {
  Time const lastRead = upWithADeadAgent({1000, 50, 3});
  slowsDownUnheard(300);
  takeOver(lastRead);
  auto failures = passing(100ms);
  network.left.addStandby();
  passing(20ms);
  takeOver(network.now());
  auto const later = passing(300ms);
  failures.insert(failures.end(), later.begin(), later.end());
  EXPECT_THAT(failures, testing::Not(testing::Contains(testing::HasSubstr("Sends faster"))));
}

// The neighbour asks for a faster pace, and our agent dies just as it has read that, so that the
// standby knows it; then for a slower one that only the first engine hears. The standby keeps to
// the faster pace, which was the last that any process left here received.
TEST_F(PaceJudge, AllowsThePaceThatTheAgentReadAsItDied) {
  upWithAStandby({50, 50, 3}, {1000, 1000, 3});
  bool heard = false;
  auto const watch = network.left.watchArrived;
  network.left.watchArrived = [&, watch](Testing::Frame const& frame) {
    watch(frame);
    heard = heard || frame.bfd.minRxIntvU32() == 50'000;
  };
  network.right.intervalsAre({1000, 50, 3});
  while (!heard) {
    passing(1ms);
  }
  network.left.kill();
  Time const lastRead = network.now();
  slowsDownUnheard(1000);
  takeOver(lastRead);
  EXPECT_THAT(passing(500ms), testing::Not(testing::Contains(testing::HasSubstr("Sends faster"))));
}

// The neighbour gives a larger multiplier while our agent is dead, and falls silent as we take
// over. Only the engine that went heard it, so the new agent times the neighbour out by the
// multiplier that it had stored.
TEST_F(PaceJudge, AllowsATakeOverToTimeOutByTheMultiplierThatWasStored) {
  Time const lastRead = upWithADeadAgent({50, 50, 3});
  passing(100ms);
  network.right.intervalsAre({50, 50, 4});
  passing(60ms);
  takeOver(lastRead);
  network.wire.toLeft.cut = true;
  auto const failures = passing(1s);
  EXPECT_THAT(network.left.session(),
              Testing::IsDown(Bfd::BfdDiagnostics::controlDetectionTimeExpired));
  EXPECT_THAT(failures,
              testing::Not(testing::Contains(testing::HasSubstr("Down before its detection"))));
}

// The neighbour asks for a faster pace and a smaller multiplier while our agent is dead, and falls
// silent before a standby takes over. Only the first engine heard the change, so the standby
// resumes the session by the four seconds that were stored, counted from its take-over, where the
// neighbour's last packet asked for 300 ms.
TEST_F(PaceJudge, AllowsATakeOverToTimeOutByTheDetectionTimeThatWasStored) {
  upWithAStandby({300, 50, 3}, {1000, 1000, 4});
  network.left.kill();
  Time const lastRead = network.now();
  network.right.intervalsAre({100, 100, 3});
  passing(1s);
  network.wire.toLeft.cut = true;
  passing(500ms);
  takeOver(lastRead);
  ASSERT_THAT(network.left.session(), Testing::IsUp());
  expectLeftTimedOutInTime(50);
}

// The neighbour withdraws its session, which had a multiplier of 5, and makes it afresh with one of
// 3. Our agent dies a moment after the new session's Down has brought ours to Init, before the
// store could hear of that, and the neighbour falls silent. The next agent resumes in Init from its
// engine, and times the neighbour out by the multiplier that it stored of the session before: five
// seconds from its start, where the neighbour's last packet asked for three.
TEST_F(PaceJudge, AllowsARestartInInitToTimeOutByTheMultiplierThatWasStored) {
  network.left.intervalsAre({1000, 1000, 3});
  network.right.intervalsAre({1000, 1000, 5});
  network.bringUp();
  passing(2s);
  network.right.withdraw(network.right.session()->peer());
  passing(5s);
  network.right.intervalsAre({1000, 1000, 3});
  network.wire.toLeft.drops = [](Testing::Frame const& frame) {
    return frame.bfd.stateEnum() != Bfd::OperState::down;
  };
  network.right.request("10.0.0.1");
  passing(1ms);
  ASSERT_THAT(network.left.session(), Testing::IsInit());
  network.wire.toLeft.cut = true;
  network.left.supervisor().kill(Testing::Supervisor::Unsaved::lost);
  timing.dies(0, network.now() - 21ms);
  network.left.start();
  timing.resumes(0);
  timing.startsAfresh(0);
  passing(10ms);
  ASSERT_THAT(network.left.session(), Testing::IsInit());
  expectLeftTimedOutInTime(60);
}

// The left switch forgets the neighbour's MAC address on an aggregate, and the neighbour then asks
// for a faster pace. The members can neither frame it nor answer the Poll, and go on at the pace
// that they had, by which the neighbour still times them out.
class UnaddressedMembers : public PaceJudge {
protected:
  void SetUp() override {
    network.left.request("10.0.4.2", "po1");
    network.right.request("10.0.4.1", "po1");
    network.left.intervalsAre({50, 1000, 3});
    network.right.intervalsAre({50, 300, 3});
    network.bringUp();
    passing(2s);
    network.left.device("po1").neighbours.clear();
    network.left.apply();
    // The first Poll goes unanswered, so that the second change leaves at once, and the Polls that
    // repeat it are lost.
    network.right.intervalsAre({50, 200, 3});
    passing(1100ms);
    network.right.intervalsAre({50, 50, 3});
    for (Link::Cable const& cable : std::ranges::find(network.links, "po1", &Link::name)->cables) {
      cable.wire->toLeft.drops = [](Testing::Frame const& frame) { return frame.bfd.poll(); };
    }
  }
};

TEST_F(UnaddressedMembers, AreAllowedTheirLastPace) {
  EXPECT_THAT(passing(2s), testing::Not(testing::Contains(testing::HasSubstr("Sends slower"))));
}

// The wait ends as the neighbour's MAC address is known again. The first packet that the members
// can frame leaves at once, and ends a gap that the old pace kept.
TEST_F(UnaddressedMembers, AreAllowedTheGapThatEndsTheirWait) {
  auto failures = passing(1s);
  Network::introduce(network.left, network.right, "po1");
  auto const later = passing(20ms);
  failures.insert(failures.end(), later.begin(), later.end());
  EXPECT_THAT(failures, testing::Not(testing::Contains(testing::HasSubstr("Sends slower"))));
}

// Each packet that the engine sends goes out twice, a millisecond apart.
TEST(Simulation, NoticesAPaceFasterThanTheNeighbourAllows) {
  Simulation simulation(1);
  upOnEth1(simulation);
  Network& network = simulation.network;
  auto const watch = network.left.watchSent;
  network.left.watchSent = [&, watch](Testing::Frame const& frame) {
    watch(frame);
    network.clock.advance(1ms);
    watch(frame);
  };
  EXPECT_THAT(failuresWhilePassing(simulation, 1s),
              testing::Contains(testing::HasSubstr("Sends faster than the neighbour allows")));
}

// We speed up what we desire, and the neighbour's first Final reaches us late, after the second
// has ended the Poll. The first periodic packet after it comes goes out again 30 ms later, in place
// of the next one: a Final that changes nothing excuses no pace.
TEST(Simulation, NoticesAPaceFasterThanTheNeighbourAllowsAfterALateFinal) {
  Simulation simulation(1);
  Network& network = simulation.network;
  network.left.intervalsAre({100, 50, 3});
  network.right.intervalsAre({50, 50, 3});
  upOnEth1(simulation);
  Testing::Wire::Faults& toLeft = network.wire.toLeft;
  toLeft.drops = [&toLeft, delayed = false](Testing::Frame const& frame) mutable {
    toLeft.delay = frame.bfd.final() && !std::exchange(delayed, true) ? 150ms : 0ms;
    return false;
  };
  Time finalArrived = Time::min();
  auto const arrived = network.left.watchArrived;
  network.left.watchArrived = [&, arrived](Testing::Frame const& frame) {
    arrived(frame);
    if (frame.bfd.final()) {
      finalArrived = network.now();
    }
  };
  auto const sent = network.left.watchSent;
  int plain = 0;
  bool skip = false;
  network.left.watchSent = [&, sent](Testing::Frame const& frame) {
    plain = frame.bfd.poll() || frame.bfd.final() ? 0 : plain + 1;
    if (std::exchange(skip, false) && plain > 0) {
      return;
    }
    sent(frame);
    if (plain >= 2 && network.now() - finalArrived < 30ms) {
      network.clock.advance(30ms);
      sent(frame);
      skip = true;
    }
  };
  network.left.intervalsAre({50, 50, 3});
  EXPECT_THAT(failuresWhilePassing(simulation, 1s),
              testing::Contains(testing::HasSubstr("Sends faster than the neighbour allows")));
}

// The engine hears nothing of a withdrawal, and goes on with the entries of a session that the
// agent no longer holds.
TEST(Simulation, NoticesAnEngineEntryOfNoSession) {
  Simulation simulation(1);
  upOnEth1(simulation);
  Network& network = simulation.network;
  network.left.engine().dropRequests = true;
  network.left.withdraw(network.left.session()->peer());
  failuresWhilePassing(simulation, 10ms); // of the neighbour, which heard AdminDown
  EXPECT_THAT(failuresOf([&] { expectAgreement(network, 0); }),
              testing::Contains(testing::HasSubstr("which is no session's")));
}

} // namespace
} // namespace Sim
