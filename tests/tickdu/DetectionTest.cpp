#include <algorithm>

#include "tickdu/EngineFixture.h"

namespace Tickdu {
namespace {

using namespace Vigil;
using testing::AllOf;
using testing::Each;
using testing::ElementsAre;
using testing::Ge;
using testing::IsEmpty;
using testing::Le;
using testing::Pair;

struct Detection : EngineFixture {
  Detection() { openTxPath(); }

  void expectFailureAfter(Duration silence) {
    advance(silence - 1ns);
    EXPECT_THAT(take(BfdMsgSessionFailure::nlType), IsEmpty());
    advance(1ns);
    EXPECT_THAT(take(BfdMsgSessionFailure::nlType), ElementsAre(1));
  }
};

TEST_F(Detection, TheTimeRunsExactlyFromTheLastPacket) {
  tell(rxSet(1, 10ms));
  for (int i = 0; i < 100; ++i) {
    advance(30ms - 1ns);
    hear(TestPacket(1).ip());
  }
  expectFailureAfter(30ms);
  advance(10s);
  EXPECT_EQ(rxStats(1).numTimeout(), 1);
  EXPECT_EQ(rxStats(1).numReceived(), 100);
}

TEST_F(Detection, AShortenedTimeRunsFromTheSetThatShortenedIt) {
  tell(rxSet(1, 2s));
  advance(1500ms);
  tell(rxSet(1, 300ms));
  expectFailureAfter(900ms);
}

// A set that keeps the time, or lengthens it, goes on counting the silence: a neighbour that has
// gone quiet is found out on time, however often the agent sets its timer meanwhile.
TEST_F(Detection, ASetThatDoesNotShortenTheTimeKeepsCountingTheSilence) {
  for (Duration const again : {100ms, 200ms}) {
    tell(rxSet(1, 100ms));
    hear(TestPacket(1).ip());
    advance(200ms);
    tell(rxSet(1, again));
    expectFailureAfter(3 * again - 200ms);
  }
}

// The agent gives its own multiplier, a period that makes up the neighbour's detection time, and
// the neighbour's Detect Mult that it made it from. The neighbour is timed out by the newest that
// it said, whether before the agent set the timer or after, and never sooner than the agent asked.
TEST_F(Detection, ANeighboursRaisedDetectMultLengthensTheTimeUntilTheAgentReadsIt) {
  struct Case {
    U8 ours;
    Duration period;
    U8 madeFrom;
    U8 before; // said as the agent set the timer
    U8 theirs; // said last
    Duration silence;
  };
  auto const said = [](U8 mult) {
    return TestPacket(1).header([mult](auto& header) { header.detectMultIs(mult); }).ip();
  };
  tell(rxSet(1, 1s));
  for (auto const [ours, period, madeFrom, before, theirs, silence] : {
           Case{3, 300ms, 3, 3, 4, 1200ms}, // raised while the agent stalls
           Case{2, 450ms, 3, 3, 4, 1200ms}, // by the agreed interval, not our multiplier
           Case{5, 180ms, 3, 3, 6, 1800ms},
           Case{3, 50ms, 3, 5, 5, 250ms},   // raised before a restarted agent set it from the store
           Case{2, 500ms, 5, 5, 5, 1000ms}, // read already: our multiplier is no measure of theirs
           Case{3, 300ms, 3, 3, 2, 900ms},  // lowered: the agent's time holds until its next set
           Case{3, 300ms, 0, 3, 5, 900ms},  // made from none of the neighbour's
       }) {
    SCOPED_TRACE(testing::Message() << int{ours} << " x " << period << " from " << int{madeFrom}
                                    << ", then " << int{theirs});
    hear(said(before));
    auto set = rxSet(1, period);
    set.body.multiplierIs(ours);
    set.body.remoteMultiplierIs(madeFrom);
    tell(set);
    advance(100ms);
    hear(said(theirs));
    expectFailureAfter(silence);
  }
}

TEST_F(Detection, TheLongestTimeDoesNotWrapAndAnInactiveTimerNeverExpires) {
  auto inactive = rxSet(2, 10ms);
  inactive.body.timerActiveIs(false);
  tell(inactive);
  auto longest = rxSet(1, 0xFFFF'FFFFus);
  longest.body.multiplierIs(255);
  tell(longest);
  expectFailureAfter(255 * 0xFFFF'FFFFus);
}

TEST_F(Detection, AnExpiryLatchesEveryListedPacketUntilItIsSetAgain) {
  auto const latched = [](U32 disc) {
    TestPacket packet(disc);
    packet.control.minTxIntvIs(Bfd::BfdMicrosecond(1'000'000));
    return packet.header([](auto& header) {
      header.stateIs(Bfd::OperState::down);
      header.diagIs(Bfd::BfdDiagnostics::echoFunctionFailed);
    });
  };
  auto misplaced = txSet(4, 60s);
  misplaced.body.latchOffsetIs(20);
  tell(misplaced);
  tell(txSet(2, 60s));
  tell(txSet(3, 60s, TestPacket(3).tunnelled()));
  tell(txSet(oobDiscriminator, 0ms));
  auto session = rxSet(1, 10ms);
  session.body.latchDiagnosticIs(Bfd::BfdDiagnostics::echoFunctionFailed);
  session.body.latchTxPacketsIs({2, 0, oobDiscriminator, 4, 77, 0, 0, 3});
  tell(session);
  sent.clear();

  advance(30ms);
  ASSERT_EQ(said.size(), 1);
  EXPECT_EQ(said[0].bytes, session.trailer);
  ASSERT_EQ(sent.size(), 2);
  EXPECT_THAT((std::array{sent[0].frame, sent[1].frame}),
              testing::UnorderedElementsAre(latched(2).ip(), latched(3).tunnelled()));

  tell(about<BfdMsgTxDeletePacket>(3));
  hear(TestPacket(1).ip());
  tell(rxSet(1, 60s));
  advance(1s);
  ASSERT_EQ(sent.size(), 3);
  EXPECT_EQ(sent.back().frame, latched(2).ip());

  tell(txSet(2, 60s));
  advance(60s);
  EXPECT_EQ(sent.back().frame, TestPacket(2).ip());
}

// A neighbour that asked for a long interval and fell silent has gone: the Down that a timeout
// latches leaves at the pace of a session that is not Up, so that the neighbour hears it when it
// comes back.
TEST_F(Detection, ATimeoutEndsTheHoldOfWhatTheNeighbourLastRequired) {
  TestPacket ours(1);
  std::swap(ours.src, ours.dst);
  TestPacket theirs(1);
  theirs.control.minRxIntvIs(Bfd::BfdMicrosecond(1'000'000'000));
  auto request = txSet(1, 100ms, ours.ip());
  request.body.latchPeriodIs(100'000);
  tell(request);
  tell(rxSet(1, 10ms));
  hear(theirs.ip());
  advance(100ms);
  sent.clear();
  advance(5s);
  EXPECT_GE(sent.size(), 5);
}

// A packet turned Down says so as a session that is not Up must, whether or not an agent reads: it
// advertises a desired transmit interval of no less than a second, and is sent no faster. The
// neighbour, in Init, times us out by what we advertise. A slower pace stays, and so does an
// echo's, which comes back only to us.
TEST_F(Detection, ALatchedPacketKeepsThePaceOfASessionThatIsNotUp) {
  auto const advertising = [](U32 minTx, Pelix::UdpPort dstPort = bfdControlPort) {
    TestPacket packet(1);
    packet.dstPort = dstPort;
    packet.control.minTxIntvIs(Bfd::BfdMicrosecond(minTx));
    return packet;
  };
  struct Case {
    char const* name;
    TestPacket packet;
    Duration latchPeriod;
    Duration pace;
    U32 advertised;
  };
  for (auto const& [name, packet, latchPeriod, pace, advertised] : std::vector<Case>{
           {"fast", advertising(100'000), 100ms, 1s, 1'000'000},
           {"slow", advertising(2'000'000), 2s, 2s, 2'000'000},
           {"echo", advertising(100'000, bfdEchoPort), 100ms, 100ms, 100'000},
       }) {
    SCOPED_TRACE(name);
    auto request = txSet(1, 100ms, packet.ip());
    request.body.latchPeriodIs(latchPeriod / 1us);
    tell(request);
    tell(rxSet(1, 10ms));
    advance(30ms);
    sent.clear();
    advance(20s);
    ASSERT_GE(sent.size(), 2);
    std::vector<std::pair<Bfd::OperState, U32>> says;
    std::vector<Duration> gaps;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      says.emplace_back(sent[i].control().stateEnum(), sent[i].control().minTxIntvU32());
      if (i != 0) {
        gaps.push_back(sent[i].time - sent[i - 1].time);
      }
    }
    EXPECT_THAT(says, Each(Pair(Bfd::OperState::down, advertised)));
    EXPECT_THAT(gaps, Each(AllOf(Ge(pace * 3 / 4), Le(pace))));
    tell(about<BfdMsgTxDeletePacket>(1));
  }
}

// A neighbour that said AdminDown and then fell silent went down on purpose, and whoever hears of
// the expiry, now or from a replay, or replays the timer before it expires, must not take it for a
// failure of the path. A packet in any other state since then makes the silence a failure again.
TEST_F(Detection, ASilenceAfterAdminDownIsReportedAsSignalled) {
  using enum Bfd::OperState;
  using Bfd::BfdDiagnostics;
  struct Case {
    std::vector<Bfd::OperState> heard;
    BfdDiagnostics expected;
  };
  auto const failureIn = [](Bytes message) {
    return Pelix::overlay<BfdMsgSessionFailure>(message, sizeof(nlmsghdr))->diagnostic();
  };
  for (auto const& [heard, expected] : std::vector<Case>{
           {{up, adminDown, adminDown}, BfdDiagnostics::neighborSignaledSessionDown},
           {{adminDown, down}, BfdDiagnostics::controlDetectionTimeExpired},
           {{up}, BfdDiagnostics::controlDetectionTimeExpired},
       }) {
    SCOPED_TRACE(testing::Message() << "last heard " << static_cast<int>(heard.back()));
    tell(txSet(1, 60s));
    tell(rxSet(1, 10ms));
    for (auto const state : heard) {
      advance(10ms);
      hear(TestPacket(1).header([&](auto& header) { header.stateIs(state); }).ip());
    }
    // An agent that replays before the timer runs out may have missed the last packet.
    said.clear();
    tell(syncRequest(0));
    auto const running = std::ranges::find(said, BfdMsgRxSetSession::nlType, &Said::type);
    ASSERT_NE(running, said.end());
    EXPECT_TRUE(running->body<BfdMsgRxSetSession>().timerActive());
    EXPECT_EQ(failureIn(trailerOf(running->body<BfdMsgRxSetSession>())), expected);
    sent.clear();
    said.clear();
    advance(30ms);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].control().stateEnum(), down);
    EXPECT_EQ(sent[0].control().diagEnum(), expected);
    auto const failure = std::ranges::find(said, BfdMsgSessionFailure::nlType, &Said::type);
    ASSERT_NE(failure, said.end());
    EXPECT_EQ(failureIn(failure->bytes), expected);

    said.clear();
    tell(syncRequest(0));
    auto const replayed = std::ranges::find(said, BfdMsgRxSetSession::nlType, &Said::type);
    ASSERT_NE(replayed, said.end());
    auto const& timer = replayed->body<BfdMsgRxSetSession>();
    EXPECT_FALSE(timer.timerActive());
    EXPECT_EQ(failureIn(trailerOf(timer)), expected);
  }
}

TEST_F(Detection, AnOverrunExcusesOneSilenceOnce) {
  tell(rxSet(1, 10ms));
  advance(25ms);
  engine.noteOverrun(now);
  advance(20ms);
  engine.noteOverrun(now);
  expectFailureAfter(10ms);
}

TEST_F(Detection, AHoldPutsOffAnExpiryButNoTransmission) {
  tell(txSet(2, 2ms));
  tell(rxSet(1, 10ms));
  advance(29ms);
  sent.clear();
  engine.holdExpiries(now + 5ms);
  expectFailureAfter(5ms);
  EXPECT_GE(sent.size(), 2);
}

} // namespace
} // namespace Tickdu
