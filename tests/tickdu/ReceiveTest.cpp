#include <functional>

#include "tickdu/EngineFixture.h"

namespace Tickdu {
namespace {

using namespace Vigil;
using Report = tickd_msg_rx_packet_change;

struct Receive : EngineFixture {
  Receive() {
    tell(syncRequest(0), red);
    tell(rxSet(1, 60s));
  }

  static Buffer changed(std::function<void(TestPacket&)> const& change, U32 disc = 1) {
    TestPacket packet(disc);
    change(packet);
    return packet.ip();
  }
  static Buffer withHeader(U32 word) {
    return changed([&](auto& packet) { packet.control.headerIs(Bfd::BfdHeader(word)); });
  }
  static Buffer withBytes(Buffer frame, std::size_t offset, Buffer const& bytes) {
    std::ranges::copy(bytes, frame.begin() + offset);
    return frame;
  }
  static TestPacket echo(U8 ttl) {
    TestPacket packet(7);
    packet.src = packet.dst;
    packet.dstPort = bfdEchoPort;
    packet.ttl = ttl;
    return packet;
  }

  Buffer const plain = TestPacket(1).ip();
};

TEST_F(Receive, OnlyNewsGoesUp) {
  EXPECT_TRUE(hear(plain));
  EXPECT_FALSE(hear(plain));
  for (auto const& other : {
           withHeader(0x2040'0318),
           changed([](auto& p) { p.control.echoRxIntvIs(Bfd::BfdMicrosecond(1)); }),
           changed([](auto& p) { p.srcPort = 1; }),
           changed([](auto& p) { p.dstPort = bfdMicroPort; }),
           changed([](auto& p) {
             p.src = {10, 0, 0, 3};
           }),
           changed([](auto& p) {
             p.dst = {10, 0, 0, 3};
           }),
       }) {
    EXPECT_TRUE(hear(other));
    EXPECT_FALSE(hear(other));
    EXPECT_TRUE(hear(plain));
  }
  for (auto const link : {Arrival{.ifIndex = 4}, Arrival{.ifIndex = 4, .memberIfIndex = 5}}) {
    EXPECT_TRUE(hear(plain, link));
    EXPECT_FALSE(hear(plain, link));
  }
  for (U32 const pollOrFinal : {0x20E0'0318, 0x20E0'0318, 0x20D0'0318, 0x20D0'0318}) {
    EXPECT_TRUE(hear(withHeader(pollOrFinal)));
  }
  EXPECT_TRUE(hear(plain));
  tell(rxSet(1, 60s));
  EXPECT_TRUE(hear(plain));
}

TEST_F(Receive, ARepeatWaitsForTheAgentsAnswerButNotForEver) {
  for (U32 const disc : {1, 2}) { // with an RX session, and without
    SCOPED_TRACE(disc);
    auto const poll = TestPacket(disc).header([](auto& header) { header.pollIs(true); }).ip();
    tell(txSet(disc, 1s));
    EXPECT_TRUE(hear(poll));
    EXPECT_FALSE(hear(poll));
    tell(txSet(disc, 1s));
    EXPECT_TRUE(hear(poll));
    advance(999ms);
    EXPECT_FALSE(hear(poll));
    advance(1ms);
    EXPECT_TRUE(hear(poll));
    EXPECT_TRUE(hear(TestPacket(disc).ip()));
  }
  EXPECT_EQ(rxStats(1).numReceived(), 6);
}

// We repeat our Poll until the agent takes a Final, and it may have let the first pass as too soon
// to end the Poll, or as a standby that had yet to take its sessions over: a later one ends it.
TEST_F(Receive, AFinalGoesUpUnanswered) {
  auto const final = TestPacket(1).header([](auto& header) { header.finalIs(true); }).ip();
  tell(txSet(1, 1s));
  EXPECT_TRUE(hear(final));
  advance(100ms);
  EXPECT_TRUE(hear(final));
  EXPECT_TRUE(hear(final));
}

// An agent that asks for a replay may have lost the first in an overflow. A session that is not Up
// has no RX session, and its neighbour's packets go up unmatched.
TEST_F(Receive, AReplayLetsTheRepeatOfAnUnansweredUnmatchedPacketGoUp) {
  auto const poll = TestPacket(2).header([](auto& header) { header.pollIs(true); }).ip();
  tell(txSet(2, 1s));
  EXPECT_TRUE(hear(poll));
  EXPECT_FALSE(hear(poll));
  tell(syncRequest(0));
  EXPECT_TRUE(hear(poll));
}

// The agent that lost it in an overflow asks the channel that it hears on for a replay, and a
// member sends on another. Its neighbour's AdminDown must not wait for an answer even so.
TEST_F(Receive, AReplayLetsTheRepeatOfAMembersUnansweredPacketGoUp) {
  Arrival const onMember{.channel = red, .ifIndex = 9, .memberIfIndex = eth1};
  for (U32 const disc : {3, 4}) { // with an RX session, and before it has one
    SCOPED_TRACE(disc);
    auto const adminDown =
        TestPacket(disc)
            .header([](auto& header) { header.stateIs(Bfd::OperState::adminDown); })
            .ip();
    tell(txSet(disc, 1s, TestPacket(disc).ethernet(), Framing::ethernet));
    if (disc == 3) {
      tell(rxSet(disc, 60s), red);
    }
    EXPECT_TRUE(hear(adminDown, onMember));
    EXPECT_FALSE(hear(adminDown, onMember));
    tell(syncRequest(0), red);
    EXPECT_TRUE(hear(adminDown, onMember));
  }
}

// The neighbour's last packet may have reached no agent, and nothing may come after it. A replay
// tells it again, as a packet of a session that has resumed: after the acknowledgement, for each
// running timer, the newest only. It says what the neighbour said of itself, and no Poll or Final:
// those belong to a moment that has passed. A timer that has run out, or has heard nothing since
// it was armed, has nothing to tell.
TEST_F(Receive, AReplayRetellsTheLastPacketOfEachRunningTimerAfterItsAcknowledgement) {
  tell(rxSet(2, 60s));
  tell(rxSet(3, 10ms));
  EXPECT_TRUE(hear(TestPacket(3).ip()));
  advance(50ms);
  EXPECT_TRUE(hear(plain));
  auto const slower = [](bool poll, bool final) {
    return TestPacket(1)
        .header([&](auto& header) {
          header.detectMultIs(5);
          header.pollIs(poll);
          header.finalIs(final);
        })
        .ip();
  };
  Port agent = agentPort;
  for (auto const& [poll, final] : {std::pair(true, false), std::pair(false, true)}) {
    SCOPED_TRACE(poll ? "Poll" : "Final");
    sockets[agent++] = Delivery::socketGone;
    EXPECT_FALSE(hear(slower(poll, final)));
    for (int replay = 0; replay < 2; ++replay) {
      said.clear();
      engine.request(defaultChannel, agent, syncRequest(0).bytes(), now);
      engine.run(now);
      ASSERT_EQ(said.size(), 5);
      EXPECT_EQ(said[3].type, NLMSG_ERROR);
      auto const& retold = said[4];
      ASSERT_EQ(retold.type, Report::nlType);
      EXPECT_GT(retold.datagram, said[3].datagram);
      EXPECT_EQ(retold.body<Report>().disc(), 1);
      EXPECT_TRUE(std::ranges::equal(Bytes(retold.bytes).subspan(sizeof(nlmsghdr) + sizeof(Report)),
                                     slower(false, false)));
    }
  }
}

TEST_F(Receive, AnUnsoundPacketIsCountedAndRefreshesNothing) {
  struct Case {
    char const* name;
    Buffer frame;
    U64 Counters::*counter;
  };
  auto const malformed = &Counters::droppedMalformed;
  for (auto const& [name, frame, counter] : {
           Case{"routed", changed([](auto& p) { p.ttl = 254; }), &Counters::droppedTtl},
           Case{"IP checksum", withBytes(plain, 10, {0, 1}), &Counters::droppedChecksum},
           Case{"UDP checksum", withBytes(plain, 26, {0, 1}), &Counters::droppedChecksum},
           Case{"outer checksum", withBytes(TestPacket(1).tunnelled(), 26, {0, 1}),
                &Counters::droppedChecksum},
           Case{"fragment", withBytes(plain, 6, {0x20}), malformed},
           Case{"UDP length", withBytes(plain, 24, {0, 33}), malformed},
           Case{"version", withHeader(0x40C0'0318), malformed},
           Case{"short length", withHeader(0x20C0'0317), malformed},
           Case{"long length", withHeader(0x20C0'0319), malformed},
           Case{"multiplier", withHeader(0x20C0'0018), malformed},
           Case{"multipoint", withHeader(0x20C1'0318), malformed},
           Case{"anonymous", changed([](auto& p) { p.control.myDiscIs({}); }), malformed},
       }) {
    SCOPED_TRACE(name);
    auto const before = engine.counters().*counter;
    EXPECT_FALSE(hear(frame));
    EXPECT_EQ(engine.counters().*counter, before + 1);
  }
  for (auto cut = TestPacket(1).tunnelled(); !cut.empty();) {
    cut.pop_back();
    EXPECT_FALSE(hear(Buffer(cut)));
  }
  EXPECT_EQ(rxStats(1).numReceived(), 0);

  hear(withBytes(plain, 26, {0, 0}));
  hear(withBytes(plain, 26, {0, 1}), {.checksumOffloaded = true});
  EXPECT_EQ(rxStats(1).numReceived(), 2);
}

TEST_F(Receive, APacketWithoutASessionOrWithAuthenticationGoesUpAndRefreshesNothing) {
  for (auto const& frame : {TestPacket(0).ip(), TestPacket(2).ip(), withHeader(0x20C4'0318)}) {
    EXPECT_TRUE(hear(frame));
    EXPECT_TRUE(hear(frame));
  }
  EXPECT_THAT(take(Report::nlType), testing::ElementsAre(0, 0, 2, 2, 1, 1));
  EXPECT_EQ(rxStats(1).numReceived(), 0);
}

TEST_F(Receive, ADiscriminatorAnswersOnlyInItsOwnVrfExceptOnMembersAndTunnels) {
  tell(txSet(2, 1s), red);
  tell(txSet(3, 1s, TestPacket(3).ethernet(), Framing::ethernet));
  tell(rxSet(3, 60s), red);
  tell(txSet(4, 1s, TestPacket(4).tunnelled()), red);
  tell(rxSet(4, 60s), red);
  Arrival const inRed{.channel = red, .ifIndex = eth1};
  Arrival const onMember{.ifIndex = 9, .memberIfIndex = eth1};

  EXPECT_FALSE(hear(plain, inRed));
  EXPECT_FALSE(hear(TestPacket(2).ip()));
  EXPECT_FALSE(hear(TestPacket(2).ip(), onMember));
  EXPECT_FALSE(hear(TestPacket(2).tunnelled(), inRed));
  EXPECT_FALSE(hear(TestPacket(4).ip(), inRed));

  EXPECT_TRUE(hear(TestPacket(2).ip(), inRed));
  EXPECT_TRUE(hear(TestPacket(3).ip(), onMember));
  ASSERT_TRUE(hear(TestPacket(4).tunnelled()));
  EXPECT_THAT(said, testing::Each(testing::Field(&Said::channel, red)));
  auto const& report = said.back().body<Report>();
  EXPECT_EQ(report.ifindex(), 0);
  EXPECT_EQ(report.l3_offset(), 50);
  EXPECT_EQ(report.bfd_offset(), 78);
  EXPECT_FALSE(hear(TestPacket(4).tunnelled(), {.ifIndex = 8}));
}

TEST_F(Receive, AnEchoGoesUpUntilItHasASessionAndThenOnlyFromAnotherLink) {
  Arrival const ownMember{.channel = red, .ifIndex = 9, .memberIfIndex = eth1};
  Arrival const otherMember{.channel = red, .ifIndex = eth1, .memberIfIndex = 8};
  auto const returned = echo(254).ip();
  EXPECT_FALSE(hear(returned, ownMember));
  tell(txSet(7, 1s, echo(255).ethernet(), Framing::ethernet));
  EXPECT_TRUE(hear(returned, ownMember));
  EXPECT_TRUE(hear(returned, ownMember));

  tell(rxSet(7, 60s), red);
  EXPECT_FALSE(hear(returned, ownMember));
  EXPECT_TRUE(hear(returned, otherMember));
  EXPECT_TRUE(hear(returned, otherMember));

  auto stranger = echo(254);
  stranger.src = {10, 0, 0, 2};
  for (auto const& impostor : {echo(255).ip(), echo(253).ip(), stranger.ip(), TestPacket(7).ip()}) {
    EXPECT_FALSE(hear(impostor, otherMember));
  }
  EXPECT_EQ(rxStats(7).numReceived(), 3);
}

TEST_F(Receive, AFloodIsThinnedOutAndCrowdsOutNoSession) {
  tell(txSet(2, 1s));
  auto const junk = TestPacket(12345).ip();
  for (int i = 0; i < 5000; ++i, now += 10us) {
    hear(junk);
  }
  EXPECT_THAT(take(Report::nlType).size(), testing::AllOf(testing::Gt(0), testing::Lt(1100)));
  for (U32 const disc : {0, 1, 2}) {
    EXPECT_TRUE(hear(TestPacket(disc).ip()));
  }
  EXPECT_TRUE(hear(junk, {.channel = red}));
  advance(2ms);
  EXPECT_TRUE(hear(junk));
}

} // namespace
} // namespace Tickdu
