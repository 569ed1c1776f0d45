// Sessions from their request to their end: finding them for a packet, their history, and what
// becomes of their discriminators.
#include "agent/Vigil.h"
#include "support/Rig.h"

namespace Testing {
namespace {

using enum Bfd::BfdDiagnostics;
using Pelix::AddressFamily;
using testing::ElementsAre;
using testing::IsEmpty;

class Lifecycle : public TwoSwitches {
protected:
  // Looked up through the supervisor on each call, so that after a kill and a start it is the
  // running agent's store, not one kept from before.
  Vigil::GlobalDiscriminatorStore& store() const {
    return *left.supervisor().agent().globalDiscriminatorStore();
  }

  // The discriminator of a new session when the random draw is `start`.
  U32 allocateFrom(U32 start) {
    left.supervisor().random->scripted = {start};
    return left.session(left.request(fmt::format("10.0.0.{}", ++lastHost_)))->localDisc();
  }

  Bfd::PeerSnapshot lastSnapshot() const {
    auto const status = left.supervisor().statusPeer();
    // currentSeq is the slot that is written next, so the last one lies just before it in a ring
    // of 1000. Adding 999 avoids a negative number: 1 gives 0, and 0 gives 999.
    return status->peerHistory(static_cast<U16>((status->currentSeq() + 999) % 1000))
        ->peerSnapshot();
  }

  // Any change of an interface's aggregate configuration has its peers dispatched again.
  void dispatchAgain(std::string const& intf) {
    left.supervisor()
        .entity<Bfd::ConfigBfdLag>("bfd/config/lag")
        ->bfdLagConfigIs(Pelix::IntfId(intf));
  }

  Zem::Ptr<Ip::VrfStatusLocal> localStatusOf(std::string const& vrf) const {
    Supervisor const& supervisor = left.supervisor();
    return supervisor.entity<Ip::AllVrfStatusLocal>(supervisor.cellPath("ip/vrf/status/local"))
        ->vrf(L3::VrfName(vrf));
  }

private:
  int lastHost_ = 10;
};

TEST_F(Lifecycle, OneAddressInTwoVrfsIsTwoNeighbours) {
  // The 0 gives eth2 the same 10.0.0 addresses as eth1, so only the VRF tells the two neighbours
  // apart.
  Wire& redWire = addLink("eth2", 0, "red");
  for (auto const* intf : {"eth1", "eth2"}) {
    requestBothWays(intf, AddressFamily::ipv4);
    requestBothWays(intf, AddressFamily::ipv6);
  }
  bringUp();
  // A first packet cannot name the receiver's session, which makes the receiver find it by address
  // and VRF.
  EXPECT_EQ(left.sent.front().bfd.yourDiscU32(), 0U);

  redWire.cut();
  clock.advance(900ms);
  auto const timedOut = IsDown(controlDetectionTimeExpired);
  EXPECT_THAT(left.sessions(), ElementsAre(IsUp(), IsUp(), timedOut, timedOut));
}

TEST_F(Lifecycle, APacketThatNamesNoSessionCountsOnlyOnThePeersOwnLink) {
  addLink("eth2", 2);
  left.request("10.0.0.2");
  left.start();
  clock.advance(1ms);
  Frame hello = left.sent.back();
  // Swapping the addresses turns left's own packet into one from the neighbour. Left has heard
  // nothing yet, so the packet names no session of its receiver.
  std::swap(hello.src, hello.dst);
  hello.dstMac = {};

  // The wrong link has to come first: once the session is Init, a packet that was wrongly accepted
  // there would no longer show.
  left.receive("eth2", hello);
  clock.settle();
  EXPECT_THAT(left.session(), IsDown());
  left.receive("eth1", hello);
  clock.settle();
  EXPECT_THAT(left.session(), IsInit());
}

TEST_F(Lifecycle, TunnelIsFoundByItsInnerAddress) {
  left.requestTunnel("192.0.2.2", "192.0.2.1", "10.0.0.2", "10.0.0.1");
  right.requestTunnel("192.0.2.1", "192.0.2.2", "10.0.0.1", "10.0.0.2");
  bringUp();
  left.withdraw(left.session()->peer());
  // Long enough for the hold in which a withdrawn session still sends AdminDown, after which
  // neither the engine nor the store may keep anything of it.
  clock.advance(10s);
  EXPECT_THAT(right.session(), IsDown());
  EXPECT_EQ(left.engine().counters().txPackets, 0U);
  EXPECT_TRUE(store().peerToDiscMap().empty());
}

TEST_F(Lifecycle, HistoryOfAFailureIsCompletedWithTheEnginesCounters) {
  bringUp();
  wire.cut();
  ASSERT_TRUE(runUntil([&] { return left.flaps() == 1; }));

  Bfd::PeerSnapshot const snapshot = lastSnapshot();
  EXPECT_EQ(snapshot.peer, left.session()->peer());
  EXPECT_EQ(snapshot.disc, left.session()->localDisc());
  EXPECT_EQ(snapshot.event, Bfd::HistoryEvent::down);
  // The counters arrive in the engine's replies, after the snapshot was written, and each flag
  // marks one reply as merged.
  EXPECT_TRUE(snapshot.txDone && snapshot.rxDone);
  auto const txStats = bodies<Vigil::BfdMsgTxStats>(left.engine().reports).back();
  auto const rxStats = bodies<Vigil::BfdMsgRxStats>(left.engine().reports).back();
  EXPECT_EQ(snapshot.txCount, txStats.numSent());
  EXPECT_EQ(snapshot.sentWithin1p, txStats.sentWithin1p());
  EXPECT_EQ(snapshot.rxCount, rxStats.numReceived());
  // Keeps the comparisons above from passing on counters that are all zero.
  EXPECT_GE(std::min(snapshot.txCount, snapshot.rxCount), 5U);
}

TEST_F(Lifecycle, HistoryWrapsAndALateReplyLeavesAReusedSlotAlone) {
  addLink("eth2", 2, "red");
  requestBothWays("eth1");
  requestBothWays("eth2");
  bringUp();
  auto const status = left.supervisor().statusPeer();

  // With the replies held, both failures are written to slot 999, the second over the first. Then
  // only the default namespace's reply is let through. It belongs to the overwritten snapshot, so
  // red's must still have txDone unset.
  left.engine().holdReports = true;
  for (auto const* intf : {"eth1", "eth2"}) {
    status->currentSeqIs(999);
    left.removeAddress(intf, left.device(intf).addresses.front().stringValue());
  }
  EXPECT_FALSE(status->peerHistory().contains(1000));
  left.engine().heldNamespace = "red";
  left.engine().holdReports = false;
  clock.settle();

  Bfd::PeerSnapshot const snapshot = status->peerHistory(999)->peerSnapshot();
  EXPECT_EQ(snapshot.peer.vrf, L3::VrfName("red"));
  EXPECT_FALSE(snapshot.txDone);
  // After slot 999 the sequence starts again from the beginning, never reaching 1000.
  EXPECT_LT(status->currentSeq(), 999);
}

TEST_F(Lifecycle, RebuiltSessionKeepsItsDiscriminatorsOutOfQuarantine) {
  left.echoIs("eth1", true);
  bringUp();
  std::pair const discs(left.session()->localDisc(), left.session()->echoDisc());

  dispatchAgain("eth1");
  // More than twice the two minutes for which a freed discriminator rests. Had the rebuild freed
  // either one, it would have left the quarantine by now and no longer count as used.
  clock.advance(250s);
  EXPECT_EQ(left.flaps(), 1U);
  EXPECT_THAT(left.session(), IsUp());
  EXPECT_TRUE(left.session()->echoActive());
  EXPECT_EQ(std::pair(left.session()->localDisc(), left.session()->echoDisc()), discs);
  EXPECT_TRUE(store().usedDiscriminator(discs.first) && store().usedDiscriminator(discs.second));
}

TEST_F(Lifecycle, RebuiltSessionOfAPeerThatIsShutDownStaysSo) {
  bringUp();
  left.adminDownIs(true);
  clock.advance(100ms);
  // The shutdown is not configured anew here, so the rebuilt session has to pick it up from the
  // state it finds.
  dispatchAgain("eth1");
  clock.advance(10s);
  EXPECT_THAT(left.session(), IsAdminDown());
  EXPECT_THAT(right.session(), IsDown());
}

TEST_F(Lifecycle, WithdrawnSessionSaysAdminDownUnlessItIsRequestedAgain) {
  bringUp();
  Bfd::Peer const peer = left.session()->peer();
  U32 const first = left.session()->localDisc();
  left.withdraw(peer);
  clock.advance(400ms);
  EXPECT_EQ(left.sent.back().bfd.stateEnum(), Bfd::OperState::adminDown);
  // The discriminator is still being sent in AdminDown packets, so it is not yet free and its rest
  // has not begun.
  EXPECT_EQ(store().qSize(), 0U);

  left.request("10.0.0.2");
  // A request during the hold does not revive the old session. It gets a new discriminator, and
  // the old one enters quarantine at once.
  EXPECT_NE(left.session()->localDisc(), first);
  EXPECT_EQ(store().qSize(), 1U);
  bringUp();
  EXPECT_EQ(left.engine().counters().txPackets, 1U);

  left.withdraw(peer);
  clock.advance(5s);
  EXPECT_EQ(left.engine().counters().txPackets, 0U);
  EXPECT_EQ(store().qSize(), 2U);
  EXPECT_TRUE(store().peerToDiscMap().empty());
}

TEST_F(Lifecycle, AllocationStepsOverReservedAndUsedDiscriminators) {
  start();
  EXPECT_EQ(allocateFrom(0xFFFFFFFE), 0xFFFFFFFE);
  // 0xFFFFFFFE is taken, 0xFFFFFFFF and 0 are reserved, so the search wraps round to 1. The next
  // draw, 0, steps over 0 and the used 1 to reach 2.
  EXPECT_EQ(allocateFrom(0xFFFFFFFE), 1U);
  EXPECT_EQ(allocateFrom(0), 2U);
}

TEST_F(Lifecycle, FreedDiscriminatorRestsForTwoMinutes) {
  start();
  clock.advance(100s);
  ASSERT_EQ(allocateFrom(500), 500U);
  left.withdraw(left.session()->peer());
  // The rest is counted from when the discriminator is queued, which is only after the AdminDown
  // hold, not from the withdrawal.
  ASSERT_TRUE(runUntil([&] { return store().qSize() == 1; }));

  clock.advance(119s);
  EXPECT_EQ(allocateFrom(500), 501U);
  // 240 seconds in all since it was queued. The test does not pin down the moment of release
  // between 119 and 240 seconds.
  clock.advance(121s);
  EXPECT_EQ(allocateFrom(500), 500U);
}

TEST_F(Lifecycle, FullQuarantineReleasesItsOldestEarly) {
  start();
  for (U32 disc = 1; disc < 20000; ++disc) {
    store().usedDiscriminatorIs(disc, true);
    store().discOutOfUseQEnq({disc, Zem::now()});
  }
  // The queue's size is a field of its own and does not follow from the entries put in above.
  store().qSizeIs(19999);
  ASSERT_EQ(allocateFrom(1), 20000U);

  left.withdraw(left.session()->peer());
  clock.advance(5s);
  // Queueing 20000 pushes out the oldest entry, 1, though five seconds are far less than its two
  // minutes. So 1 can be drawn again, while 2 to 20000 are still resting and the next search ends
  // at 20001.
  EXPECT_EQ(store().qSize(), 19999U);
  EXPECT_EQ(allocateFrom(1), 1U);
  EXPECT_EQ(allocateFrom(1), 20001U);
}

TEST_F(Lifecycle, DiscriminatorOfAPeerThatGoesBeforeItHasASessionIsFreed) {
  addLink("eth2", 2, "red");
  requestBothWays("eth2");
  bringUp();
  U32 const disc = left.session()->localDisc();
  left.kill();
  // While red is initializing the restarted agent builds no session for the peer, yet the
  // discriminator from before the kill stays reserved for it. Freeing it therefore cannot depend
  // on a session coming to its end.
  left.supervisor().start([&] { localStatusOf("red")->stateIs(Ip::VrfState::initializing); });
  ASSERT_TRUE(store().usedDiscriminator(disc));

  left.withdraw(left.session()->peer());
  clock.advance(250s);
  EXPECT_FALSE(store().usedDiscriminator(disc));
  EXPECT_TRUE(store().peerToDiscMap().empty());
}

TEST_F(Lifecycle, ListedPeerWithoutAStatusIsPassedOver) {
  addLink("eth2", 2, "red");
  start();
  Bfd::Peer const leftover = left.peer("10.0.2.2", "eth2");
  // Lists the peer under its interface without giving it a status, so the dispatch that walks this
  // list meets an entry with nothing behind it.
  left.supervisor().statusPeer()->intfToPeerMapIs(leftover.intf)->peerListIs(leftover, true);
  dispatchAgain("eth2");
  EXPECT_THAT(left.sessions(), IsEmpty());
}

} // namespace
} // namespace Testing
