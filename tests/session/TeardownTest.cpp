/*
 * Checks how a session ends or falls: by expiry, by a forced or graceful removal, or by losing its
 * local address. The tests take a rig to a state, trigger the end, and compare the order of engine
 * requests with the history, the log and the status. Time moves only through the manual clock, so
 * holds and detection times are checked just before and just after they run out.
 */
#include "session/SessionRig.h"

namespace Testing {
namespace {

using enum OperState;
using Teardown = SessionTest;
using TeardownTable = SessionTableTest;

TEST_F(Teardown, AnExpiryIsAnnouncedRecordedAndLogged) {
  startIn(up);
  // The clock has not moved since the session came up, so this is the time that the history has to
  // show.
  Zem::Seconds const cameUp = Zem::utcNow();
  clock.advance(5s);
  // startIn() leaves the line about coming up in the log.
  log.clear();
  expireDetectionTimer();

  EXPECT_EQ(sent(), "getStats txSet oobSet oobDelete rxDelete");
  EXPECT_EQ(last("getStats").disc(), disc);
  EXPECT_EQ(last("oobSet").pkt().stateEnum(), down);
  EXPECT_EQ(last("oobSet").pkt().diag(), 1);
  EXPECT_EQ(last("oobSet").pkt().yourDiscU32(), 0);
  EXPECT_THAT(
      log.lines(),
      ElementsAre(fmt::format(
          "%BFD_STATE_CHANGE-5: peer {} changed state from Up to Down diag CtrlTimeout", peer)));
  constexpr auto expired = BfdDiagnostics::controlDetectionTimeExpired;
  EXPECT_EQ(operInfo->info(), (Bfd::OperInfo{peer.ip, disc, 0, cameUp, cameUp + 5, expired}));
  // Once Down, the session has fallen back to sending once a second, hence 1000000 microseconds.
  // The detection time is the one that ran out, 3 x 300000.
  EXPECT_THAT(history(), ElementsAre(Bfd::PeerSnapshot{.peer = peer,
                                                       .disc = disc,
                                                       .status = down,
                                                       .event = HistoryEvent::down,
                                                       .eventTime = cameUp + 5,
                                                       .lastUp = cameUp,
                                                       .lastDown = cameUp + 5,
                                                       .lastDiag = expired,
                                                       .txInterval = 1'000'000,
                                                       .rxInterval = 300'000,
                                                       .detectTime = 900'000}));
}

TEST_F(TeardownTable, WhatAFailureChangesDependsOnTheState) {
  struct Row {
    OperState before, after;
    BfdDiagnostics diag;
    size_t entries;
  };
  // A failure in Init takes the session Down with the diagnostic given. In Down it leaves state
  // and diagnostic alone but still adds a history entry, and in AdminDown it changes nothing.
  for (Row const& row : {Row{init, down, BfdDiagnostics::echoFunctionFailed, 1},
                         Row{down, down, BfdDiagnostics::noDiagnostic, 1},
                         Row{adminDown, adminDown, BfdDiagnostics::administrativelyDown, 0}}) {
    SCOPED_TRACE(stringValue(row.before));
    SessionRig rig(manualClock);
    // A session has to work without an operInfo as well.
    rig.operInfo = nullptr;
    rig.startIn(row.before);
    rig.session().handleSessionFailureDiag(BfdDiagnostics::echoFunctionFailed);
    EXPECT_EQ(rig.status->status(), row.after);
    EXPECT_EQ(rig.status->localDiag(), row.diag);
    EXPECT_THAT(rig.history(), SizeIs(row.entries));
  }
}

TEST_F(Teardown, AForcedRemovalDeletesEverythingAtOnce) {
  startIn(up);
  // Nothing was sending AdminDown, so there is no hold and no last packet, just the deletes.
  withdraw();
  EXPECT_EQ(sent(), "getStats txDelete rxDelete");
  EXPECT_EQ(status->status(), down);
  // The entry for a removal holds the state before it, unlike that of an expiry, which already
  // says Down.
  EXPECT_EQ(history().at(0).status, up);
  EXPECT_TRUE(demux.mirror->tx().empty());
  EXPECT_TRUE(demux.mirror->rx().empty());
}

TEST_F(TeardownTable, AGracefulRemovalSendsAdminDownForTheHold) {
  for (auto const& [mult, hold] : {std::pair<U8, std::chrono::seconds>{3, 1s}, {9, 2s}}) {
    SessionRig rig(manualClock);
    rig.startIn(up);
    rig.receive({.mult = mult});
    rig.status->adminDownSendingIs(true);
    manualClock.advance(500ms);
    rig.withdraw();
    rig.sent();
    EXPECT_EQ(rig.last("txSet").pkt().stateEnum(), adminDown);
    EXPECT_EQ(rig.last("txSet").pkt().diag(), 7);
    EXPECT_FALSE(rig.status->asyncReceiving());

    // The hold counts from the switch to AdminDown and not from the withdrawal. For a hold of 1 s
    // the checks fall at 500 + 480 = 980 ms, with the session still there, and at 1020 ms, with it
    // gone.
    manualClock.advance(hold - 520ms);
    EXPECT_EQ(rig.sent(), "");
    EXPECT_TRUE(rig.alive());
    manualClock.advance(40ms);
    EXPECT_EQ(rig.sent(), "txDelete rxDelete");
    EXPECT_FALSE(rig.alive());
    EXPECT_THAT(rig.events(), ElementsAre(HistoryEvent::localAdminDown, HistoryEvent::removed));
  }
}

TEST_F(Teardown, APeerWithdrawnAfterItsHoldStillGoes) {
  startIn(adminDown);
  clock.advance(5s);
  // The hold has run out without a withdrawal: the engine's entries go, but the session stays.
  EXPECT_EQ(sent(), "txDelete rxDelete");
  withdraw();
  // The withdrawal finds nothing left to delete in the engine. The session still does not go at
  // once, but within the next 1.1 s.
  EXPECT_TRUE(alive());
  clock.advance(1100ms);
  EXPECT_FALSE(alive());
}

TEST_F(Teardown, AHoldThatWasOvertakenEndsHarmlessly) {
  startIn(adminDown);
  // Ends AdminDown before its hold is over, and the Init then takes the session to Up. The old
  // hold must not delete the engine's entries when its time comes.
  status->adminDownSendingIs(false);
  receive({.state = init});
  sent();
  clock.advance(5s);
  EXPECT_EQ(sent(), "");
  EXPECT_THAT(log.lines(), ElementsAre(testing::EndsWith("from Down to AdminDown diag AdminDown"),
                                       testing::EndsWith("from AdminDown to Down diag None"),
                                       testing::EndsWith("from Down to Up diag None")));
}

TEST_F(Teardown, KeepsSendingToANeighbourThatWasShutDown) {
  startIn(up);
  receive({.state = adminDown});
  sent();
  clock.advance(5s);
  // The detection timer is dropped in time, but the frame stays with the engine, so the neighbour
  // can find us when it is enabled again.
  EXPECT_EQ(sent(), "rxDelete");
  EXPECT_TRUE(status->asyncSending());
}

TEST_F(TeardownTable, ThePathIsDownForAsLongAsTheAddressIsGone) {
  for (auto const* ip : {"10.0.0.2", "2001:db8::2"}) {
    SCOPED_TRACE(ip);
    SessionRig rig(manualClock, peerAt(ip));
    rig.startIn(up);
    // Both families lose their address in either round; the peer's family decides which loss
    // matters.
    rig.ip->activeAddrWithMaskIs({});
    rig.ip6->addrDelAll();
    EXPECT_EQ(rig.sent(), "getStats txDelete rxDelete");
    EXPECT_EQ(rig.status->status(), down);
    EXPECT_EQ(rig.status->localDiag(), BfdDiagnostics::pathDown);
    // As with a removal, the entry was made before the state changed.
    EXPECT_EQ(rig.history().at(0).status, up);

    rig.ip->activeAddrWithMaskIs({{10, 0, 0, 9}, 24});
    rig.ip6->addrIs({address("2001:db8::9").v6Addr(), 64}, true);
    // A new address is enough to start sending again, without a restart of the session.
    EXPECT_THAT(rig.sent(), testing::StartsWith("txSet"));
    EXPECT_THAT(rig.status->localIp().stringValue(), testing::EndsWith("9"));
    rig.receive({.state = init});
    EXPECT_EQ(rig.status->status(), up);
  }
}

TEST_F(Teardown, LosingTheAddressEndsAGracefulRemovalEarly) {
  startIn(adminDown);
  withdraw();
  // Without an address there is nothing to send AdminDown from, so the session goes without
  // waiting out the hold.
  ip->activeAddrWithMaskIs({});
  EXPECT_FALSE(alive());
  EXPECT_FALSE(status->asyncSending());
}

// Stored rows may hold a multiplier of 0, and it is ours that makes the detection time in demand
// mode. It stands for the default of 3, as in the packets, and so Init does not fall at the first
// gap of a neighbour that sends once a second.
TEST_F(Teardown, InitWithoutAMultiplierWaitsOutThreeIntervals) {
  startIn(init);
  status->detectMultIs(0);
  status->demandModeIs(true);
  // The detection time starts again at this packet: 3 x 1000 = 3000 ms. Taken as it is, the
  // multiplier of 0 would make it 0.
  receive({.state = down});
  EXPECT_EQ(last("txSet").pkt().detectMult(), 3);
  sent();
  clock.advance(2999ms);
  EXPECT_EQ(sent(), "");
  // The last millisecond completes the 3000, and the session turns to the engine with a getStats.
  clock.advance(1ms);
  EXPECT_EQ(sent(), "getStats");
}

} // namespace
} // namespace Testing
