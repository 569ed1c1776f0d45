/*
 * Takes a whole agent through starts, kills, switchovers and the shutdown stage, and checks what
 * it publishes and what its neighbour makes of it. The tests write the supervisor's entities as
 * the surrounding system would, advance the clock so that both sides can react, and then read
 * sessions, flaps and sent frames. A restart test kills the left agent, changes its inputs while
 * it is dead or in the callback given to the start, and expects the neighbour to notice nothing
 * unless the session was meant to end.
 */
#include <sched.h>

#include "agent/Vigil.h"
#include "support/Rig.h"

namespace Testing {
namespace {

using Bfd::OperState;
using testing::ElementsAre;
using testing::IsEmpty;
using Vigil::RunMode;

class Agent : public TwoSwitches {
protected:
  static Zem::Ptr<Redundancy::RedundancyStatus> redundancy(Supervisor const& supervisor) {
    return supervisor.entity<Redundancy::RedundancyStatus>(
        supervisor.cellPath("redundancy/status"));
  }

  static Zem::Ptr<Stage::AgentConfig> stages(Supervisor const& supervisor, char const* kind) {
    return supervisor.entity<Stage::AgentConfig>(
        supervisor.cellPath(fmt::format("stage/{}/config/inputDir/Bfd", kind)));
  }

  // The agent itself marks this entry complete, so the answer is about the one supervisor passed
  // in: a standby can have booted or not independently of the active side.
  static bool booted(Supervisor const& supervisor) {
    return stages(supervisor, "boot")->complete("BfdStatusUpdate");
  }
};

TEST_F(Agent, WithoutTheSwitchoverProtocolItRunsActiveWhateverTheMode) {
  bringUp();
  for (auto const mode : {Redundancy::Mode::standby, Redundancy::Mode::unknown}) {
    left.kill();
    left.supervisor().start([&] {
      redundancy(left.supervisor())->protocolIs(Redundancy::Protocol::simplex);
      // Without simplex these modes are not harmless: ImpossibleRedundancyModesAreFatal expects a
      // running agent to die on a change to either.
      redundancy(left.supervisor())->modeIs(mode);
    });
    EXPECT_TRUE(left.supervisor().agent().agentRunMode()->activeMode());
    EXPECT_TRUE(booted(left.supervisor()));
    clock.advance(2s);
    // Every such change starts the machines again, which must keep those that run.
    redundancy(left.supervisor())->switchoverStageIs("Any", true);
    clock.advance(2s);
  }
  EXPECT_EQ(left.flaps() + right.flaps(), 0U);
}

TEST_F(Agent, StandbyOpensItsTxPathAtTheTimeCriticalStageAndBootsBeforeItIsActive) {
  bringUp();
  Supervisor& standby = left.addStandby();
  clock.advance(1s);
  auto const runMode = standby.agent().agentRunMode();
  // Pairs each published mode with whether boot was complete at that instant, which a check after
  // the takeover could no longer tell.
  std::vector<std::pair<RunMode, bool>> seen;
  Zem::Listener const listener(runMode, Vigil::AgentRunMode::modeAttr,
                               [&] { seen.emplace_back(runMode->mode(), booted(standby)); });

  left.failActive();
  // Neither the mode alone, nor another stage's completion, nor the right stage reported as not
  // complete may open the transmit path.
  redundancy(standby)->modeIs(Redundancy::Mode::switchingOver);
  redundancy(standby)->switchoverStageIs("Another", true);
  redundancy(standby)->switchoverStageIs("TimeCriticalServices", false);
  EXPECT_FALSE(runMode->txPathReady());

  standby.beginTakeOver();
  EXPECT_TRUE(runMode->txPathReady());
  // The transmit path opens without a change of mode, so the listener has recorded nothing yet.
  EXPECT_THAT(seen, IsEmpty());

  standby.finishTakeOver();
  // The order matters: boot is still incomplete when switchover is published, and complete by the
  // time active is.
  EXPECT_THAT(seen,
              ElementsAre(std::pair(RunMode::switchover, false), std::pair(RunMode::active, true)));
}

TEST_F(Agent, ImpossibleRedundancyModesAreFatal) {
  start();
  auto const status = redundancy(left.supervisor());
  // The death runs in a child process, so the mode here is untouched and the next line starts from
  // the same state.
  EXPECT_DEATH(status->modeIs(Redundancy::Mode::standby), "Unsupported mode transition to standby");
  EXPECT_DEATH(status->modeIs(Redundancy::Mode::unknown), "Unexpected redundancy mode");
}

TEST_F(Agent, AnInputOfTheWrongTypeIsFatal) {
  Supervisor& supervisor = left.supervisor();
  EXPECT_DEATH(supervisor.start([&] { supervisor.entity<Zem::Dir>("bfd/config/info"); }),
               "mountStatus == Orbis::mountSuccess_");
}

TEST_F(Agent, ShutdownStageSaysAdminDownAlsoForLaterRequests) {
  bringUp();
  auto const shutdown = stages(left.supervisor(), "shutdown");
  // Shows that the completion seen below comes from the shutdown stage and was not there before.
  EXPECT_FALSE(shutdown->complete("NetworkAgentShutdown"));

  left.supervisor().beginShutdownStage();
  clock.advance(10ms);
  EXPECT_TRUE(shutdown->complete("NetworkAgentShutdown"));
  EXPECT_THAT(left.session(), IsAdminDown());
  EXPECT_EQ(left.sent.back().bfd.diagEnum(), Bfd::BfdDiagnostics::administrativelyDown);
  EXPECT_THAT(right.session(), IsDown(Bfd::BfdDiagnostics::neighborSignaledSessionDown));
  EXPECT_EQ(right.session()->peerState(), OperState::adminDown);

  // The stage is still in force, so a session requested now must begin and stay AdminDown beside
  // the first one.
  requestBothWays("eth1", Pelix::AddressFamily::ipv6);
  clock.advance(5s);
  EXPECT_THAT(left.sessions(), ElementsAre(IsAdminDown(), IsAdminDown()));
}

TEST_F(Agent, StartAfterAnOrderlyStopComesUpAgain) {
  bringUp();
  left.supervisor().beginShutdownStage();
  clock.advance(500ms);
  left.supervisor().destroyAgent();
  // Read before the engine restarts, so that a count of zero is owed to the orderly stop and not
  // to the restart.
  EXPECT_EQ(left.engine().openSockets(), 0U);
  left.engine().restart();
  clock.advance(5s);

  left.start();
  clock.advance(5s);
  EXPECT_THAT(left.session(), IsUp());
  EXPECT_THAT(right.session(), IsUp());
}

TEST_F(Agent, RegistrationsAreKeptUnlessAnotherCellRecordedThem) {
  bringUp();
  Bfd::Peer const peer = left.session()->peer();
  Supervisor& supervisor = left.supervisor();
  for (U32 const recordingCell : {1U, 2U}) {
    Zem::Ptr<Bfd::PeerConfig> stored;
    left.kill();
    supervisor.start([&] {
      supervisor.configPeer()->cellIdIs(recordingCell);
      stored = supervisor.configPeer()->peerConfig(peer);
    });
    clock.advance(2s);
    // Both must exist before they are compared: a missing entry would also differ from the stored
    // one, and pass for a replacement in the case of cell 2.
    ASSERT_TRUE(stored && supervisor.configPeer()->peerConfig(peer));
    // Compares identity, not content. Recorded by cell 1, the agent's own, the same object
    // survives; recorded by cell 2, the entry is made anew and the cell set back to 1.
    EXPECT_EQ(supervisor.configPeer()->peerConfig(peer) == stored, recordingCell == 1);
    EXPECT_EQ(supervisor.configPeer()->cellId(), 1U);
  }
  EXPECT_EQ(left.flaps() + right.flaps(), 0U);
}

TEST_F(Agent, StandbyLeavesTheActiveSidesRegistrationsAlone) {
  bringUp();
  Supervisor const& standby = left.addStandby();
  clock.advance(1s);
  EXPECT_EQ(standby.configPeer()->cellId(), 1U);
  EXPECT_EQ(standby.configPeer()->peerConfig().size(), 1U);
  EXPECT_EQ(standby.configPeer()->intfToPeerConfigMap().size(), 1U);
}

TEST_F(Agent, RestartIsUnseenByTheNeighbourAndDetectionGoesOn) {
  bringUp();
  U32 const disc = left.session()->localDisc();
  left.kill();
  clock.advance(10s);
  left.start();
  clock.advance(10s);
  EXPECT_EQ(left.flaps() + right.flaps(), 0U);
  // The neighbour addresses its packets to this discriminator, so a new one would make the restart
  // visible to it.
  EXPECT_EQ(left.session()->localDisc(), disc);

  wire.cut();
  // Three missed intervals of 300 ms make 900 ms, counted from the last packet, which arrived no
  // later than the cut.
  clock.advance(900ms);
  EXPECT_THAT(left.session(), IsDown(Bfd::BfdDiagnostics::controlDetectionTimeExpired));
}

// As if it had gone while the agent ran: the session ends without a word of a failure.
TEST_F(Agent, InterfaceRemovedWhileTheAgentIsDeadLeavesNoSessionBehind) {
  addLink("eth2", 2);
  requestBothWays("eth1");
  requestBothWays("eth2");
  bringUp();
  // Taken while the interface still exists, to look up the session and its log lines after both
  // are gone.
  Bfd::Peer const gone = left.peer("10.0.2.2", "eth2");
  left.kill();
  left.removeInterface("eth2");
  left.start();
  clock.advance(10s);

  EXPECT_THAT(left.session(gone), IsAbsent());
  EXPECT_THAT(left.sessions(), testing::ElementsAre(IsUp()));
  EXPECT_THAT(log.lines(gone.stringValue()),
              testing::Each(testing::Not(testing::HasSubstr("CtrlTimeout"))));
  // The log could be silent while the history still recorded a timeout, so both are checked.
  for (auto const& [seq, entry] : left.supervisor().statusPeer()->peerHistory()) {
    EXPECT_NE(entry->peerSnapshot().lastDiag, Bfd::BfdDiagnostics::controlDetectionTimeExpired);
  }
}

TEST_F(Agent, KeepsOffCpu1UnlessItHasNoOther) {
  // Restarts the agent under the given affinity and returns what is left of it as bits: 1 for CPU
  // 0, 2 for CPU 1. Zero means that the system refused the affinity.
  auto const after = [&](std::initializer_list<int> allowed) {
    cpu_set_t cpus{};
    for (int const cpu : allowed) {
      CPU_SET(cpu, &cpus);
    }
    if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) {
      return 0;
    }
    left.restart();
    sched_getaffinity(0, sizeof cpus, &cpus);
    return CPU_ISSET(0, &cpus) + 2 * CPU_ISSET(1, &cpus);
  };
  start();
  // Each CPU is tried alone, since a mask of both is accepted even where only one of them is
  // available.
  if (after({0}) == 0 || after({1}) == 0) {
    GTEST_SKIP() << "this needs CPUs 0 and 1";
  }
  EXPECT_EQ(after({1}), 0b10);
  // With a choice, the agent drops CPU 1 and keeps CPU 0; above, with CPU 1 alone, it has to stay
  // there.
  EXPECT_EQ(after({0, 1}), 0b01);
}

} // namespace
} // namespace Testing
