/*
 * Feeds requests to the engine as an agent would and checks both the state it keeps and the
 * messages it sends back, which the fixture gathers in `said`. Replays, marks and sweeps are flags
 * of one sync request, and the tests combine them to see which entries survive, on which channel,
 * and who hears of it. Where several requests must be waiting at once, a test hands them over
 * without running the engine and then runs it once. Time moves only when a test advances it, so a
 * timer expires at a known point.
 */
#include "tickdu/EngineFixture.h"

namespace Tickdu {
namespace {

using namespace Vigil;
using testing::ElementsAre;
using testing::Field;
using testing::UnorderedElementsAre;

constexpr U32 mark = BfdMsgChannelSync::markFlag;
constexpr U32 sweep = BfdMsgChannelSync::sweepFlag;

struct Requests : EngineFixture {
  // Leaves the engine unrun, so that requests posted one after another are handled in the same
  // later `run`, in a chosen order.
  void post(auto const& request, ChannelId channel = defaultChannel, Port port = agentPort) {
    engine.request(channel, port, request.bytes(), now);
  }
  // Reads the engine's table through its own replay: the result is the discriminators of the TX
  // packets that `channel` owns. The RX sessions replayed along with them stay in `said` for a
  // later `take`.
  std::vector<U32> txPackets(ChannelId channel) {
    tell(syncRequest(0), channel);
    return take(BfdMsgTxSetPacket::nlType);
  }
};

TEST_F(Requests, AnIllFormedOneIsRefusedAndChangesNothing) {
  auto const tx = [](auto const& spoil) {
    auto request = txSet(2, 10ms);
    spoil(request.body, request.trailer);
    return request.bytes();
  };
  auto const rx = [](auto const& spoil) {
    auto request = rxSet(2, 10ms);
    spoil(request.body, request.trailer);
    return request.bytes();
  };
  // One byte short: the lengths inside the message now promise more than arrives.
  auto cut = txSet(2, 10ms).bytes();
  cut.pop_back();
  // The one valid entry. It must come through the refusals below untouched, and it gives the
  // closing checks something to find.
  tell(rxSet(1, 10ms));
  int row = 0;
  // Each row spoils one thing in a request that is otherwise valid. The offset 0xFFFF'FFF0 is
  // there for overflow: adding 16 to it in 32 bits gives 0, so a bound checked on such a sum would
  // let it pass. The first byte 0x4F claims an IPv4 header of 15 words, or 60 bytes.
  for (auto const &request : {
           cut,
           tx([](auto&body, auto&) { body.headerIs(0); }),
           tx([](auto&body, auto&) { body.packetLengthIs(53); }),
           tx([](auto&body, auto&) { body.packetLengthIs(0); }),
           tx([](auto&body, auto&) { body.latchOffsetIs(29); }),
           tx([](auto&body, auto&) { body.latchOffsetIs(0xFFFF'FFF0); }),
           tx([](auto&body, auto&) { body.typeIs(BfdTxSessionType{2}); }),
           tx([](auto&body, auto&) { body.jitterTypeIs(BfdTxJitterType{3}); }),
           tx([](auto&, auto&frame) { frame[0] = 0x4F; }),
           rx([](auto&body, auto&) { body.periodIs(0); }),
           rx([](auto&body, auto&) { body.multiplierIs(0); }),
           rx([](auto&body, auto&) { body.failurePacketLengthIs(16); }),
           rx([](auto&, auto&failure) { failure[0] = 20; }),
           rx([](auto&, auto&failure) { failure[4] = 17; }),
           about<BfdMsgSync>(1).bytes(),
           syncRequest(mark | sweep | 4).bytes(),
           about<BfdMsgTxStats>(1).bytes(),
       }) {
    EXPECT_GT(ask(request, defaultChannel, 666), 0) << "row " << row++;
  }
  EXPECT_EQ(engine.counters().txPackets, 0);
  EXPECT_EQ(engine.counters().rxSessions, 1);
  // Long enough for session 1 to run out. The single message shows that no refused session 2 had
  // armed a timer, and its port that the refused requests from 666 did not redirect reports.
  advance(30ms);
  EXPECT_THAT(said, ElementsAre(Field(&Said::port, agentPort)));
}

TEST_F(Requests, DeletingWhatIsAbsentAndAFailureNoticeAreRoutine) {
  tell(about<BfdMsgTxDeletePacket>(1));
  tell(about<BfdMsgRxDeleteSession>(1));
  tell(about<BfdMsgSessionFailure>(1));
  engine.request(defaultChannel, agentPort, rxSet(1, 1s).trailer, now); // asks for no answer
  engine.run(now);
  EXPECT_TRUE(said.empty());
}

TEST_F(Requests, AReplayGivesRxBeforeTxAndItsAcknowledgementAlone) {
  tell(txSet(1, 1s));
  tell(rxSet(1, 10ms));
  tell(txSet(2, 1s), red);
  tell(txSet(oobDiscriminator, 0ms));
  // Runs session 1 out, so that the replay has an expired session to show; its failure notice is
  // then cleared away.
  advance(30ms);
  said.clear();

  post(syncRequest(0));
  post(syncRequest(sweep));
  engine.run(now);
  // Neither packet 2, which belongs to `red`, nor the out-of-band packet is replayed. The sweep
  // finds nothing marked and adds only its acknowledgement.
  ASSERT_THAT(said, ElementsAre(Field(&Said::type, BfdMsgRxSetSession::nlType),
                                Field(&Said::type, BfdMsgTxSetPacket::nlType),
                                Field(&Said::type, NLMSG_ERROR), Field(&Said::type, NLMSG_ERROR)));
  EXPECT_FALSE(said[0].body<BfdMsgRxSetSession>().timerActive());
  // An acknowledgement shares no datagram with the replay before it, nor with the next
  // acknowledgement.
  EXPECT_LT(said[1].datagram, said[2].datagram);
  EXPECT_LT(said[2].datagram, said[3].datagram);
}

TEST_F(Requests, ASweepTakesWhatWasMarkedBeforeItAndNotSetSinceOnAnyChannel) {
  for (U32 const disc : {1, 2}) {
    tell(txSet(disc, 1s));
    tell(txSet(10 + disc, 1s), red);
    tell(rxSet(disc, 1s), red);
  }
  // Marks the six entries set above. From here on, a set is what saves an entry from the sweep.
  tell(syncRequest(mark));
  tell(txSet(1, 1s));
  post(syncRequest(sweep));
  post(txSet(12, 1s), red); // sent earlier, read later
  post(rxSet(2, 1s), red);
  // Must not feed the sweep posted before it. If it did, the entries just set again would be lost
  // too.
  post(syncRequest(mark)); // the next agent's
  engine.run(now);
  said.clear();

  EXPECT_THAT(txPackets(defaultChannel), ElementsAre(1));
  EXPECT_THAT(txPackets(red), ElementsAre(12));
  EXPECT_THAT(take(BfdMsgRxSetSession::nlType), ElementsAre(2));
}

TEST_F(Requests, AnEntryBelongsToTheChannelThatSetItLast) {
  tell(txSet(1, 1s), red);
  tell(txSet(2, 1s), red);
  tell(txSet(3, 1s));
  // Moves packet 2 from `red` to the default channel, so detaching `red` takes packet 1 alone.
  tell(txSet(2, 1s));
  engine.detach(red);
  EXPECT_THAT(txPackets(defaultChannel), UnorderedElementsAre(2, 3));
  EXPECT_EQ(engine.counters().txPackets, 2);
}

TEST_F(Requests, ReportsFollowTheNewestAgentButNotAMarkOrTheHost) {
  using namespace Pelix::EngineControl;
  // Uses discriminator 0 because such packets go up even when repeated, so each call yields a
  // fresh report. The result is the port it went to, or 0 if nobody was told.
  auto const listener = [&] { return hear(TestPacket(0).ip()) ? said.back().port : 0; };
  tell(syncRequest(0));
  ask(syncRequest(mark).bytes(), defaultChannel, 200);
  ask(Pelix::bytesOf(Request(Type::getCounters, 1)), defaultChannel, 300);
  EXPECT_EQ(listener(), agentPort);

  ask(syncRequest(0).bytes(), defaultChannel, 400);
  EXPECT_EQ(listener(), 400);

  sockets[400] = Delivery::socketGone;
  // The failed delivery makes the engine forget port 400. Once the socket works again it still
  // hears nothing, and reports do not fall back to the earlier agent either.
  listener();
  sockets[400] = Delivery::delivered;
  EXPECT_EQ(listener(), 0);
}

TEST_F(Requests, AStalledAgentCostsBoundedMemoryAndIsBroughtUpToDate) {
  tell(rxSet(1, 60s));
  tell(rxSet(2, 10ms));
  sockets[agentPort] = Delivery::socketFull;
  auto polling = TestPacket(1).header([](auto& header) { header.pollIs(true); }).ip();
  // Padding fills the queue sooner. The loop stops at the first lost report, and its limit of
  // 10,000 ends it if none is lost.
  polling.resize(2000);
  for (int i = 0; i < 10'000 && engine.counters().reportsLost == 0; ++i) {
    hear(polling);
  }
  ASSERT_EQ(engine.counters().reportsLost, 1);
  auto news = TestPacket(1).ip();
  news.resize(2000);
  hear(news);
  // Session 2 runs out while the agent cannot be reached, so its failure has to be kept until the
  // socket takes messages again.
  advance(1s);

  sockets[agentPort] = Delivery::delivered;
  advance(10ms);
  EXPECT_EQ(said.back().type, BfdMsgSessionFailure::nlType);
  // This packet was already heard during the stall, but its report was lost. It must not count as
  // told, or the repeat would be held back and the agent would never learn of it.
  EXPECT_TRUE(hear(news));
  EXPECT_FALSE(hear(news));
}

} // namespace
} // namespace Tickdu
