/*
 * Checks what a session asks of the engine: the frame to send, the detection timer, the addresses
 * it picks, and how it carries on after a restart. The tests bring a rig to a known state, change
 * its status, interface or addresses or feed it a packet, and then read the requests that the fake
 * demultiplexer recorded. Restart tests remove the session but keep the rig, so recorded requests
 * can be replayed into a session started as syncing. Where the store is to lag behind the engine,
 * they wind the status back by hand first.
 */
#include "session/SessionRig.h"
#include "support/Hex.h"

namespace Testing {
namespace {

using namespace Vigil;
using enum OperState;
using Programming = SessionTest;
using ProgrammingTable = SessionTableTest;

constexpr Pelix::EthAddr ownMac{2, 0, 0, 0, 0, 1};
constexpr Pelix::EthAddr neighborMac{2, 0, 0, 0, 0, 2};

TEST_F(Programming, GivesTheEngineAPacketAndATimerThatLatchesIt) {
  status->requiredMinEchoRxIntervalIs(50);
  startIn(up);
  receive({.mult = 5, .minRx = 400'000});

  // The header is the local discriminator 0x12340042 in decimal. The period is the slower of our
  // 300000 microseconds and the neighbour's minRx of 400000. The latch offset of 28 is an IPv4
  // header of 20 bytes plus a UDP header of 8, and the control packet of 24 brings the length to
  // 52.
  EXPECT_EQ(last("txSet").tx().stringValue(),
            "(header:305397826, ifIndex:7, type:0, jitterType:1, period:400000, latchOffset:28, "
            "latchPeriod:400000, latchState:1, authIfIndex:0, authType:0, authFlags:0, "
            "packetLength:52)");
  // From byte 12 of the IPv4 header come the source and destination address, then source port
  // 0xc042, destination port 3784 and the UDP length of 32, which is 8 plus 24.
  EXPECT_EQ(toHex(last("txSet").frame().subspan(12, 14)), "0a000001 0a000002 c0420ec8 0020");
  // 0x20 is version 1 without a diagnostic, 0xc0 is Up in the two top bits, then Detect Mult 3 and
  // length 24. Intervals are in microseconds here, so the 50 ms set above read 0xc350, or 50000.
  EXPECT_EQ(toHex(last("txSet").frame().subspan(28)),
            "20c00318 12340042 0badcafe 000493e0 000493e0 0000c350");

  auto const& rx = last("rxSet").body<BfdMsgRxSetSession>();
  EXPECT_TRUE(rx.timerActive());
  // The neighbour's Detect Mult of 5 times 300000 microseconds. The product is what counts, as the
  // engine's multiplier need not be the neighbour's.
  EXPECT_EQ(rx.period() * rx.multiplier(), 1'500'000);
  EXPECT_EQ(rx.remoteMultiplier(), 5);
  EXPECT_EQ(rx.latchDiagnostic(), BfdDiagnostics::controlDetectionTimeExpired);
  EXPECT_EQ(rx.latchTxPackets(), BfdMsgRxSetSession::LatchTxPackets{disc});
  // The report of an expiry travels inside the rxSet, behind a netlink header;
  // expireDetectionTimer() delivers these same bytes.
  auto const& failure = *Pelix::overlay<BfdMsgSessionFailure>(trailerOf(rx), sizeof(nlmsghdr));
  EXPECT_EQ(failure.header(), disc);
  EXPECT_EQ(failure.intfId(), peer.intf.intfId());
  EXPECT_EQ(failure.ipAddr(), peer.ip.v4Addr());

  EXPECT_EQ(demux.mirror->tx(disc).period, 400'000);
  EXPECT_EQ(demux.mirror->rx(disc).period, rx.period());
  EXPECT_EQ(session().debugCounts().debugTxSetPacketCount, all("txSet").size());
  EXPECT_EQ(session().debugCounts().debugOobTxSetPacketCount, all("oobSet").size());
}

// A neighbour that times us out after a single interval must hear from us within 90 % of it
// (RFC 5880 6.8.7).
TEST_F(Programming, AMultiplierOf1IsPacedAtMost90PercentApart) {
  startIn(up);
  EXPECT_EQ(last("txSet").tx().jitterType(), BfdTxJitterType::txJitter75);
  for (U8 const mult : {1, 3}) {
    status->intervalConfigIs({300, 300, mult});
    clock.settle();
    EXPECT_EQ(last("txSet").pkt().detectMult(), mult);
    EXPECT_EQ(last("txSet").tx().jitterType(),
              mult == 1 ? BfdTxJitterType::txJitter75_90 : BfdTxJitterType::txJitter75);
  }
}

TEST_F(Programming, ReservesRoomForDebugSequenceNumbers) {
  startIn(up);
  status->debugSeqNumIs(true);
  EXPECT_EQ(sent(), "txSet oobSet oobDelete");
  EXPECT_EQ(last("txSet").tx().authType(), BfdAuthType::authDebugSeqNum);
  // 28 bytes of headers, 24 of control packet and 8 more. The packet's own length stays 24, so the
  // extra bytes lie outside it.
  EXPECT_EQ(last("txSet").frame().size(), 60);
  EXPECT_EQ(last("txSet").pkt().length(), 24);
}

TEST_F(Programming, FollowsItsInterface) {
  startIn(up);
  // start() has already set 7, so the same index again must cause no request.
  session().ifIndexIs(7);
  EXPECT_EQ(sent(), "");
  session().ifIndexIs(8);
  EXPECT_EQ(last("txSet").tx().ifIndex(), 8);
  EXPECT_EQ(sent(), "txSet rxSet");

  // The primary address leaves the peer's subnet, and the secondary that follows is in it. Nothing
  // settles in between, so one txSet covers both changes and no delete is sent.
  ip->activeAddrWithMaskIs({{10, 9, 0, 1}, 24});
  ip->activeSecondaryWithMaskIs({{10, 0, 0, 5}, 24}, true);
  EXPECT_EQ(sent(), "txSet");
  EXPECT_EQ(last("txSet").at<Pelix::IpHdr>(0).src(), Pelix::IpAddr(10, 0, 0, 5));
}

TEST_F(Programming, ASyncingSessionIsSilentUntilItsPacketIsReplayed) {
  startIn(up);
  demux.remove(disc);
  log.clear();
  start(true);
  receive({.poll = true});
  // Neither a Poll, which asks for an answer, nor the replayed timer draws a request while the
  // session is syncing. The replayed frame ends the silence, so the rxSet has to be delivered
  // before it.
  deliver(last("rxSet").payload, BfdMsgType::rxSetSessionMsg);
  EXPECT_EQ(sent(), "");

  deliver(last("txSet").payload, BfdMsgType::txSetPacketMsg);
  EXPECT_EQ(sent(), "rxSet txSet");
  EXPECT_EQ(last("txSet").pkt().stateEnum(), up);
  session().syncingIs(false);
  EXPECT_EQ(sent(), "");
  EXPECT_THAT(log.lines(), IsEmpty());
  EXPECT_NE(operInfo->info().lastUp, 0);
}

TEST_F(Programming, AHandshakeThatWasNotYetStoredIsResumedAndNotBegunAgain) {
  startIn(up);
  demux.remove(disc);
  // The store is behind: it says Down without a remote discriminator, while the frame to be
  // replayed says Up. The session resumes in Init with the neighbour's discriminator, from where a
  // single Up completes the handshake.
  status->statusIs(OperState::down);
  status->remoteDiscIs(0);
  start(true);
  deliver(last("txSet").payload, BfdMsgType::txSetPacketMsg);
  EXPECT_EQ(last("txSet").pkt().stateEnum(), OperState::init);
  EXPECT_EQ(last("txSet").pkt().yourDiscU32(), remoteDisc);
  receive({});
  EXPECT_EQ(status->status(), up);

  // A failure that is newer than the engine's packet stands.
  demux.remove(disc);
  start(true);
  // This comes in before the replay, so the Up in the older frame must not lift the session out of
  // Down.
  receive({.state = OperState::adminDown});
  deliver(last("txSet").payload, BfdMsgType::txSetPacketMsg);
  EXPECT_EQ(last("txSet").pkt().stateEnum(), OperState::down);
}

TEST_F(Programming, ASlowerNeighbourThatWasNotYetStoredKeepsItsDetectionTime) {
  startIn(up);
  receive({.poll = true, .minTx = 3'000'000});
  demux.remove(disc);
  // The stored 300 ms would make 3 x 300 = 900 ms. The engine's timer holds 3 x 3000 = 9000 ms,
  // which stays in force until the neighbour's next packet states its interval.
  status->remoteDesiredTxIntervalIs(300);
  start(true);
  deliver(last("rxSet").payload, BfdMsgType::rxSetSessionMsg);
  deliver(last("txSet").payload, BfdMsgType::txSetPacketMsg);
  EXPECT_EQ(status->detectTime(), 9000U);
  // Made of a pace that the neighbour never said, it is no measure of a Detect Mult.
  EXPECT_EQ(last("rxSet").body<BfdMsgRxSetSession>().remoteMultiplier(), 0);
  receive({});
  EXPECT_EQ(status->detectTime(), 900U);
  EXPECT_EQ(last("rxSet").body<BfdMsgRxSetSession>().remoteMultiplier(), 3);
}

// The engine keeps a detection time as a period of ours in microseconds, 200 ms here as three
// periods of 66.666 ms, and the store, which did not hear that the neighbour raised its Detect
// Mult to 4, holds the one before. Taken back from the engine, it must not come out shorter.
TEST_F(Programming, ADetectionTimeTakenBackFromTheEngineIsNotRoundedDown) {
  status->intervalConfigIs({50, 50, 3});
  startIn(up);
  // The detection time is 4 x 50 = 200 ms. Divided by our multiplier of 3, it leaves a period of
  // 200000 / 3 = 66666 microseconds.
  receive({.mult = 4, .minTx = 50'000, .minRx = 50'000});
  ASSERT_EQ(status->detectTime(), 200U);
  ASSERT_EQ(last("rxSet").body<BfdMsgRxSetSession>().period(), 66'666U);
  demux.remove(disc);
  status->remoteDetectMultIs(3);
  start(true);
  deliver(last("rxSet").payload, BfdMsgType::rxSetSessionMsg);
  deliver(last("txSet").payload, BfdMsgType::txSetPacketMsg);
  // 3 x 66666 is 199998 microseconds, which cut to whole milliseconds would be 199. The stored
  // multiplier would give even less, 3 x 50 = 150.
  EXPECT_GE(status->detectTime(), 200U);
  auto const& timer = last("rxSet").body<BfdMsgRxSetSession>();
  EXPECT_GE(U64{timer.period()} * timer.multiplier(), 199'998U);
}

// The last process put a faster pace in force, and then proposed the slower one again, which the
// engine has not sent yet; none of it was stored. Until the Final of that Poll the neighbour times
// us out by the faster pace, so the next process keeps to it, even when a packet of the
// neighbour's makes it work out the pace again.
TEST_F(Programming, AFasterPaceThatWasNotYetStoredHoldsUntilTheFinal) {
  status->intervalConfigIs({1000, 300, 3});
  startIn(up);
  // The pace is the slower of our interval and the neighbour's minRx: 1000 against 200 here, and
  // 100 against 50 after the next Final.
  receive({.final = true, .minRx = 200'000});
  ASSERT_EQ(status->operTxInterval(), 1000);
  status->intervalConfigIs({100, 300, 3});
  receive({.final = true, .minRx = 50'000});
  status->intervalConfigIs({1000, 300, 3});
  ASSERT_TRUE(status->polling());
  ASSERT_EQ(last("txSet").tx().period(), 100'000);
  // Taken before the restart, so the replay uses the 100 ms frame whatever the new session sends.
  auto const engineFrame = last("txSet").payload;
  demux.remove(disc);
  status->operTxIntervalIs(1000);
  status->remoteMinRxIntervalIs(200);
  start(true);
  deliver(last("rxSet").payload, BfdMsgType::rxSetSessionMsg);
  deliver(engineFrame, BfdMsgType::txSetPacketMsg);
  // This packet has no Final bit. Worked out afresh from 1000 and 50, the pace would become 1000
  // ms too early.
  receive({.minRx = 50'000});
  EXPECT_EQ(status->operTxInterval(), 100);
  EXPECT_EQ(last("txSet").tx().period(), 100'000);
}

TEST_F(ProgrammingTable, AStoppedTimerIsAnExpiryExceptAfterASwitchover) {
  for (bool const switchover : {false, true}) {
    SessionRig rig(manualClock);
    rig.startIn(up);
    rig.demux.remove(rig.disc);
    rig.demux.reconciling = switchover;
    rig.start(true);
    // A default body is a timer that is not running. Outside a switchover the session takes that
    // for an expiry, goes Down and polls; with reconciling set it stays Up.
    rig.deliver(Pelix::bytesOf(BfdMsgRxSetSession{}), BfdMsgType::rxSetSessionMsg);
    EXPECT_EQ(rig.status->status(), switchover ? up : down);
    EXPECT_EQ(rig.status->polling(), !switchover);
  }
}

TEST_F(Programming, WithholdsItsPacketWhileItHasThePeersAddress) {
  startIn(down);
  for (size_t episode = 1; episode <= 2; ++episode) {
    // Our address becomes the peer's. The second packet shows that a conflict is logged once per
    // episode and not per packet; when it comes back after a good address, the count rises to 2.
    ip->activeAddrWithMaskIs({peer.ip.v4Addr(), 24});
    receive({});
    receive({});
    EXPECT_THAT(sent(), testing::Not(testing::HasSubstr("txSet")));
    EXPECT_THAT(log.lines("BFD_IP_CONFLICT"), SizeIs(episode));
    ip->activeAddrWithMaskIs({{10, 0, 0, 1}, 24});
    EXPECT_EQ(sent(), "txSet");
  }
}

// Member Ethernet2 of a LAG that has 10.0.0.1 in use and 10.0.0.3 configured.
struct MemberRig : SessionRig {
  // The peer is the member on Ethernet2, while ip from the base class belongs to Ethernet1, the
  // LAG. Both lag and lagStatus are initialised before this body uses them. The session is not
  // started here, so a test can still change the setup.
  MemberRig(ManualClock& clock, SessionType type)
      : SessionRig(clock, peerAt("10.0.0.2", type, "Ethernet2")) {
    demux.lagOf.put(peer.intf, lag.intf);
    demux.ethIntfs->intfStatusIs(peer.intf)->addrIs(ownMac);
    demux.neighborMac = neighborMac;
    demux.intfs->intfStatusIs(lag.intf)->forwardingModelIs(Interface::ForwardingModel::routed);
    demux.ipConfigs->ipIntfConfigIs(lag.intf)->addrWithMaskIs({{10, 0, 0, 3}, 24});
    demux.statusPeer()->intfToPeerMapIs(lag.intf)->peerListIs(lag, true);
  }

  Bfd::Peer const lag = peerAt("10.0.0.2");
  Zem::Ptr<Bfd::PeerStatus> const lagStatus =
      demux.statusPeer()->peerStatusIs(lag, Bfd::OperSessionType::rfc7130Lag);
};

TEST_F(ProgrammingTable, AMemberLinkSendsEthernetFramesFromItsLagsAddress) {
  struct Row {
    SessionType type;
    Pelix::EthAddr dstMac;
    Pelix::UdpPort port;
    char const* srcIp;
  };
  // A per-link session sends to the neighbour's own MAC from the address in use. An RFC 7130
  // session sends to a multicast MAC and port 6784, from the configured address.
  for (Row const& row :
       {Row{SessionType::perLink, neighborMac, 3784, "10.0.0.1"},
        Row{SessionType::perLinkRfc7130, {1, 0, 0x5E, 0x90, 0, 1}, 6784, "10.0.0.3"}}) {
    SCOPED_TRACE(stringValue(row.type));
    MemberRig rig(manualClock, row.type);
    rig.start();
    rig.receive({.state = init, .port = row.port});

    EngineRequest const& request = rig.last("txSet");
    EXPECT_EQ(request.tx().type(), BfdTxSessionType::txSessionL2);
    // An Ethernet header of 14 bytes comes first, so IP starts at 14, UDP at 34 and the control
    // packet at 42.
    EXPECT_EQ(request.tx().latchOffset(), 42);
    EXPECT_EQ(request.at<Pelix::EthHdr>(0).src(), ownMac);
    EXPECT_EQ(request.at<Pelix::EthHdr>(0).dst(), row.dstMac);
    EXPECT_EQ(request.at<Pelix::IpHdr>(14).src().stringValue(), row.srcIp);
    EXPECT_EQ(request.at<Pelix::UdpHdr>(34).dstPort(), row.port);
    EXPECT_TRUE(request.vrf.isDefault());
    EXPECT_EQ(rig.last("rxSet").vrf, rig.peer.vrf);
    EXPECT_EQ(rig.lagStatus->localIp(), address(row.srcIp));
    EXPECT_THAT(log.lines(), IsEmpty());
  }
}

TEST_F(ProgrammingTable, AMemberLinkWaitsForItsNeighbour) {
  MemberRig rig(manualClock, SessionType::perLink);
  // Without the neighbour's MAC the session sends no frame and only registers as an ARP waiter.
  // handleDelayedUpdateTx() is the call that makes it try again.
  rig.demux.neighborMac = {};
  rig.startIn(down);
  EXPECT_THAT(rig.all("txSet"), IsEmpty());
  EXPECT_THAT(rig.demux.arpWaiters, ElementsAre(rig.disc));

  rig.demux.neighborMac = neighborMac;
  rig.session().handleDelayedUpdateTx();
  EXPECT_EQ(rig.sent(), "txSet");
}

TEST_F(ProgrammingTable, ALagReportsOnceForAllItsMemberLinks) {
  MemberRig rig(manualClock, SessionType::perLink);
  FakeDemux& demux = rig.demux;
  rig.ip->activeAddrWithMaskIs({rig.peer.ip.v4Addr(), 24});
  demux.globalDiscriminatorStore()->peerToDiscMapIs(rig.lag)->discriminatorIs(1, true);
  demux.sessions.put(
      1, protocolSessionSmFactory({1, rig.lag, &demux, rig.lagStatus, false}, demux.wheel));
  // The member starts a second time with the conflict still there. The log keeps to one line for
  // it, which names the LAG's interface and not the member's.
  rig.start();
  demux.remove(rig.disc);
  rig.start();
  rig.receive({.port = bfdMicroPort});
  rig.lagStatus->rxDstUdpMismatchIs(true);

  EXPECT_THAT(log.lines(),
              ElementsAre("%BFD_IP_CONFLICT-4: Local IP address 10.0.0.2 same as peer IP address "
                          "for peer (vrf:red, ip:10.0.0.2, intf:Ethernet1)",
                          testing::EndsWith("intf:Ethernet1) (local BFD mode per-link RFC7130)")));
}

} // namespace
} // namespace Testing
