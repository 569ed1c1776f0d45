#include "session/EchoSessionSm.h"
#include "session/SessionRig.h"

namespace Testing {
namespace {

using enum OperState;
using Vigil::BfdMsgType;

constexpr U32 echoDisc = 0xEC40;
constexpr U32 ownLink = 7;
constexpr U32 otherLink = 8;
constexpr Pelix::EthAddr neighbourMac{2, 0, 0, 0, 0, 2};

using Return = EchoReturn;

// An echo session beside a parent that is Up. The test writes the parent's status.
struct Echo : SessionRig {
  explicit Echo(ManualClock& clock, Bfd::Peer const& peer = peerAt("10.0.0.2"))
      : SessionRig(clock, peer) {
    demux.ethIntfs->intfStatusIs(peer.intf)->addrIs({2, 0, 0, 0, 0, 1});
    demux.neighborMac = neighbourMac;
    demux.lagOf.put(peer.intf, Pelix::IntfId("Ethernet1"));
    demux.statusPeer()->intfToPeerMapIs(peer.intf)->kernelIfIndexIs(ownLink);
    status->statusIs(up);
    status->requiredMinEchoRxIntervalIs(50);
    status->remoteMinEchoRxIntervalIs(200);
    echo = Vigil::echoSessionSmFactory({echoDisc, peer, &demux, status, false}, demux.wheel);
  }

  void comesBack(Return const& how = {}) const {
    echo->handleBfdMsg(how.message(status->echoSrcUdpPort()), BfdMsgType::rxPacketChangeMsg);
  }

  // An interval's worth of echoes goes by, of which every `kept`-th comes back.
  void returnFor(int intervals, int kept = 1, Return const& how = {}) const {
    for (int sent = 1; sent <= intervals; ++sent) {
      clock.advance(200ms);
      if (sent % kept == 0) {
        comesBack(how);
      }
    }
  }

  Pelix::UdpHdr const& udp() const {
    EngineRequest const& request = last("txSet");
    return request.at<Pelix::UdpHdr>(request.tx().latchOffset() - sizeof(Pelix::UdpHdr));
  }

  Zem::Ptr<Vigil::EchoSessionSm> echo;
};

using EchoSession = SessionTableTest;

TEST_F(EchoSession, TimesEchoesOnlyOnceTheyReturnSteadily) {
  Echo rig(manualClock);
  EXPECT_EQ(rig.sent(), "txSet rxDelete");
  EXPECT_EQ(rig.last("txSet").tx().period(), 200'000);
  EXPECT_EQ(rig.last("txSet").pkt().yourDiscU32(), echoDisc);
  EXPECT_EQ(rig.udp().srcPort(), 3785);

  // A detection time is three intervals: the fourth return in a row completes it.
  rig.returnFor(3);
  EXPECT_EQ(rig.sent(), "");
  rig.returnFor(1);
  EXPECT_EQ(rig.sent(), "rxSet");
  auto const& rx = rig.last("rxSet").body<Vigil::BfdMsgRxSetSession>();
  EXPECT_EQ(rx.header(), echoDisc);
  EXPECT_EQ(rx.latchTxPacket0(), localDisc);
  EXPECT_EQ(rx.latchDiagnostic(), BfdDiagnostics::echoFunctionFailed);

  rig.status->remoteMinEchoRxIntervalIs(0);
  EXPECT_EQ(rig.sent(), "rxDelete txDelete");
  EXPECT_FALSE(rig.status->echoActive());
}

// A stored multiplier of 0 stands for the default, as for the parent's packets: the engine refuses
// a timer without one.
TEST_F(EchoSession, AMultiplierOf0IsTheDefaultOf3) {
  Echo rig(manualClock);
  rig.sent();
  rig.status->detectMultIs(0);
  EXPECT_EQ(rig.sent(), "txSet rxDelete");
  EXPECT_EQ(rig.last("txSet").pkt().detectMult(), 3);
  rig.returnFor(3);
  EXPECT_EQ(rig.sent(), "");
  rig.returnFor(1);
  EXPECT_EQ(rig.sent(), "rxSet");
  EXPECT_EQ(rig.last("rxSet").body<Vigil::BfdMsgRxSetSession>().multiplier(), 3);
}

// Timed by the same multiplier, they leave as little room as its control packets.
TEST_F(EchoSession, IsPacedAsItsParentIsForAMultiplierOf1) {
  Echo rig(manualClock);
  for (U8 const mult : {1, 3}) {
    rig.status->detectMultIs(mult);
    EXPECT_EQ(rig.last("txSet").tx().jitterType(), mult == 1 ? Vigil::BfdTxJitterType::txJitter75_90
                                                             : Vigil::BfdTxJitterType::txJitter75);
  }
}

TEST_F(EchoSession, TakesNothingButItsOwnFrameForAnEcho) {
  Pelix::IpAddr const neighbour{10, 0, 0, 2};
  Echo rig(manualClock);
  for (Return const& forged :
       {Return{.src = neighbour}, Return{.dst = neighbour},
        Return{.src = neighbour, .dst = neighbour}, Return{.port = Vigil::bfdControlPort},
        Return{.srcPort = 49152}, Return{.excessLength = 1}}) {
    rig.returnFor(10, 1, forged);
    EXPECT_FALSE(rig.status->echoActive());
  }
}

TEST_F(EchoSession, APathThatLosesSomeEchoesNeverArmsTheTimer) {
  struct {
    int kept; // one return in this many
    bool armed;
  } const rows[] = {{1, true}, {2, false}, {20, false}};
  for (auto const& row : rows) {
    Echo rig(manualClock);
    rig.comesBack(); // a single return, or a forged one
    rig.returnFor(100, row.kept);
    EXPECT_EQ(rig.status->echoActive(), row.armed) << row.kept;
  }
}

TEST_F(EchoSession, AStoppedTimerInTheReplayFailsOnlyARunningSession) {
  struct {
    bool timerActive, reconciling, shutDown;
    OperState after;
  } const rows[] = {{false, false, false, down},
                    {true, false, false, up},
                    {false, true, false, up},
                    {false, false, true, adminDown}};
  for (auto const& row : rows) {
    Echo rig(manualClock);
    rig.demux.reconciling = row.reconciling;
    rig.status->adminDownSendingIs(row.shutDown);
    tickd_msg_rx_set_session report;
    report.timerActiveIs(row.timerActive);
    rig.echo->handleBfdMsg(Pelix::bytesOf(report), BfdMsgType::rxSetSessionMsg);
    EXPECT_EQ(rig.status->status(), row.after);
  }
}

// The engine reports an echo's failure under its parent's discriminator, whose packet it latches.
// A failure that names the echo's own came from no engine of ours, and changes nothing.
TEST_F(EchoSession, AFailureThatNamesTheEchoItselfChangesNothing) {
  Echo rig(manualClock);
  rig.returnFor(10);
  ASSERT_TRUE(rig.status->echoActive());
  Vigil::BfdMsgSessionFailure failure;
  failure.headerIs(echoDisc);
  failure.diagnosticIs(Bfd::BfdDiagnostics::echoFunctionFailed);
  rig.echo->handleBfdMsg(Pelix::bytesOf(failure), BfdMsgType::sessionFailureMsg);
  EXPECT_TRUE(rig.status->echoActive());
  EXPECT_EQ(rig.status->status(), up);
}

TEST_F(EchoSession, WaitsForTheNeighboursAddress) {
  Echo rig(manualClock);
  rig.sent();
  rig.demux.neighborMac = {};
  rig.echo->maybeSetSession();
  EXPECT_EQ(rig.sent(), "txDelete rxDelete");
  EXPECT_THAT(rig.demux.arpWaiters, ElementsAre(echoDisc));
}

TEST_F(EchoSession, AMemberTriesPortsUntilOneReturnsOnItsOwnLink) {
  Echo rig(manualClock, peerAt("10.0.0.2", SessionType::perLink, "Ethernet5"));
  rig.status->echoSphOnIs(true);
  rig.sent();
  Pelix::UdpPort const first = rig.udp().srcPort();

  rig.comesBack({.link = otherLink});
  EXPECT_EQ(rig.sent(), "txSet"); // in the old frame's turn
  EXPECT_EQ(rig.udp().srcPort(), first + 1);
  EXPECT_EQ(rig.echo->oldSrcUdpPorts().get(first), otherLink);

  // A port that brings nothing back is given up.
  manualClock.advance(1s);
  EXPECT_EQ(rig.udp().srcPort(), first + 2);

  rig.returnFor(3, 1, {.link = ownLink});
  EXPECT_FALSE(rig.status->echoActive());
  rig.returnFor(1, 1, {.link = ownLink});
  EXPECT_TRUE(rig.status->echoActive());
  EXPECT_TRUE(rig.last("txSet").vrf.isDefault());
  EXPECT_EQ(rig.last("rxSet").vrf, rig.peer.vrf);

  // After the hunt a stray return only stops the detection.
  rig.status->echoSphOnIs(false);
  rig.sent();
  rig.comesBack({.link = otherLink});
  EXPECT_EQ(rig.sent(), "rxDelete");
  EXPECT_EQ(rig.status->echoSrcUdpPort(), first + 2);
}

// The first port, one sent again when the hunt starts over, and one drawn when the last brought
// nothing back: each has its second.
TEST_F(EchoSession, AMemberGivesUpEveryPortThatBringsNothingBack) {
  Echo rig(manualClock, peerAt("10.0.0.2", SessionType::perLink, "Ethernet5"));
  rig.status->echoSphOnIs(true);
  Pelix::UdpPort const first = rig.udp().srcPort();
  for (int tried = 1; tried <= 3; ++tried) {
    manualClock.advance(1s);
    EXPECT_EQ(rig.udp().srcPort(), first + tried);
  }
  rig.status->echoActiveIs(true);
  rig.status->echoSphOnIs(false);
  rig.status->echoSphOnIs(true);
  rig.sent();
  manualClock.advance(1s);
  EXPECT_EQ(rig.sent(), "txSet rxDelete");
  EXPECT_EQ(rig.udp().srcPort(), first + 4);
}

// With a round trip longer than the interval, the returns of the port given up come after it.
TEST_F(EchoSession, AMemberCountsOnlyTheReturnsOfThePortThatItTries) {
  Echo rig(manualClock, peerAt("10.0.0.2", SessionType::perLink, "Ethernet5"));
  rig.status->echoSphOnIs(true);
  Pelix::UdpPort const first = rig.udp().srcPort();
  rig.comesBack({.link = otherLink});
  rig.sent();
  rig.comesBack({.srcPort = first, .link = otherLink});
  EXPECT_EQ(rig.sent(), "");
  rig.returnFor(4, 1, {.srcPort = first, .link = ownLink}); // a detection time and more
  EXPECT_FALSE(rig.status->echoActive());
  EXPECT_EQ(rig.status->echoSrcUdpPort(), first + 1);
}

TEST_F(EchoSession, AHuntWithoutEndRemembersOnlyItsLatestPorts) {
  Echo rig(manualClock, peerAt("10.0.0.2", SessionType::perLink, "Ethernet5"));
  rig.status->echoSphOnIs(true);
  for (int step = 0; step < 1000; ++step) {
    rig.comesBack({.link = otherLink});
  }
  EXPECT_EQ(rig.echo->oldSrcUdpPorts().size(), 64);
  EXPECT_EQ(rig.echo->oldSrcUdpPorts().get(rig.udp().srcPort() - 1), otherLink);
}

} // namespace
} // namespace Testing
